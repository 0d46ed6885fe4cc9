#include "platform/minidump.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"

namespace quill::platform {

namespace {

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void AppendI64(std::vector<std::uint8_t>& out, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

std::vector<std::uint32_t> CurrentProcessThreadIds() {
  std::vector<std::uint32_t> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  while (const dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0') ids.push_back(static_cast<std::uint32_t>(id));
  }
  closedir(tasks);
  return ids;
}

}  // namespace

bool WriteCurrentProcessMiniDump(WritableFile& file, std::uint32_t dumpType) {
  const std::vector<std::uint32_t> threads = CurrentProcessThreadIds();
  if (threads.empty()) return false;
  std::vector<std::uint8_t> dump;
  AppendU32(dump, kMiniDumpSignature);
  AppendU32(dump, kMiniDumpVersion);
  AppendU32(dump, dumpType);
  AppendU32(dump, static_cast<std::uint32_t>(getpid()));
  AppendI64(dump, ClockSource::Current().SystemTimeAsFileTime());
  AppendU32(dump, static_cast<std::uint32_t>(threads.size()));
  for (const std::uint32_t id : threads) AppendU32(dump, id);
  return file.Write(std::string_view(reinterpret_cast<const char*>(dump.data()), dump.size())) ==
         ERROR_SUCCESS;
}

}  // namespace quill::platform
