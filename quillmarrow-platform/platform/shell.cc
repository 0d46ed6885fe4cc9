#include "platform/shell.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace quill::platform {

namespace {

std::string RecordFile() {
  const char* root = std::getenv("QUILL_ROOT");
  return root != nullptr && *root != '\0' ? std::string(root) + "/shell.jsonl" : std::string();
}

bool Record(const char* operation, std::u16string_view target) {
  const std::string path = RecordFile();
  if (path.empty()) return false;
  const std::string line = nlohmann::json{{"operation", operation}, {"target", Utf16ToUtf8(target)}}.dump(
                               -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                           "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  flock(fd, LOCK_EX);
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return written;
}

}  // namespace

std::intptr_t ShellOpen(std::u16string_view target) { return Record("open", target) ? 42 : SE_ERR_NOASSOC; }

Win32Error ShellExecuteOpen(std::u16string_view target) {
  return Record("open", target) ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

HRESULT ShellSelectItemInFolder(std::u16string_view path) { return Record("select", path) ? S_OK : E_FAIL; }

std::vector<ShellRecord> ReadShellRecords() {
  std::vector<ShellRecord> out;
  const std::string path = RecordFile();
  if (path.empty()) return out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    out.push_back({record.value("operation", ""), record.value("target", "")});
  }
  return out;
}

}  // namespace quill::platform
