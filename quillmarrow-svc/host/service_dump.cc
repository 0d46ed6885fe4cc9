#include "host/service_dump.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "common/utc_time.h"
#include "platform/files.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace quill {

namespace {

// Path buffers hold 260 characters with the terminator.
constexpr std::size_t kMaxPathLength = 259;
constexpr std::uint32_t kDefaultDumpCount = 2;
constexpr std::u16string_view kNamePrefix = u"quillsvc-";
constexpr std::u16string_view kExtension = u".dmp";

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += name;
  return path;
}

std::optional<platform::RegistryValue> ReadLocalDumpsValue(std::u16string_view name) {
  platform::RegistryValue value;
  if (platform::Registry::Machine().GetValue(platform::RegistryRoot::LocalMachine, kLocalDumpsKey,
                                             name, value) != platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::u16string> ConfiguredDumpFolder() {
  const auto value = ReadLocalDumpsValue(u"DumpFolder");
  if (!value || (value->type != platform::REG_SZ && value->type != platform::REG_EXPAND_SZ) ||
      value->text.empty() || value->text.size() > kMaxPathLength) {
    return std::nullopt;
  }
  std::u16string expanded = platform::ExpandEnvironmentStrings(value->text);
  if (expanded.size() > kMaxPathLength) return value->text;
  return expanded;
}

std::uint32_t ConfiguredDumpCount() {
  const auto value = ReadLocalDumpsValue(u"DumpCount");
  if (!value || value->type != platform::REG_DWORD || value->number == 0) return kDefaultDumpCount;
  return static_cast<std::uint32_t>(value->number);
}

bool IsServiceDumpName(std::u16string_view name) {
  return name.size() > kNamePrefix.size() + kExtension.size() && name.starts_with(kNamePrefix) &&
         name.ends_with(kExtension);
}

// What the caller and the dump thread share: the file, the flag and the
// event. The last owner closes the file.
struct DumpState {
  platform::WritableFile file;
  std::atomic<bool> succeeded{false};
  platform::Event done{platform::EventReset::Manual};
};

void RunDumpThread(const std::shared_ptr<DumpState>& state,
                   const std::function<bool(platform::WritableFile&)>& write) {
  bool ok = false;
  try {
    ok = write(state->file);
  } catch (...) {
    ok = false;
  }
  state->succeeded = ok;
  state->done.Set();
}

}  // namespace

std::u16string GetServiceDumpFolder() {
  if (auto configured = ConfiguredDumpFolder()) return *configured;
  std::u16string common;
  if (platform::Failed(platform::GetCommonAppDataFolder(common)) || common.empty()) return {};
  return JoinPath(common, u"Tallowmere\\Quillmarrow\\dumps");
}

std::u16string MakeServiceDumpFileName(std::string_view reason) {
  std::string sanitized;
  for (const char byte : reason) {
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '_';
    sanitized += kept ? byte : '-';
  }
  if (sanitized.empty()) sanitized = "service";

  const UtcTime now = CurrentUtcTime();
  const std::string name = fmt::format("quillsvc-{}-{:04}{:02}{:02}T{:02}{:02}{:02}Z.dmp", sanitized, now.year,
                                       now.month, now.day, now.hours, now.minutes, now.seconds);
  return platform::Utf8ToUtf16(name);
}

std::u16string WriteServiceDump(std::string_view reason, const ServiceDumpWriter& writer) noexcept {
  try {
    const std::u16string folder = GetServiceDumpFolder();
    if (folder.empty()) return {};
    // A failure here makes creating the file fail.
    platform::CreateFolderTree(folder);
    const std::u16string path = JoinPath(folder, MakeServiceDumpFileName(reason));

    auto state = std::make_shared<DumpState>();
    if (platform::OpenFileForWriting(path, platform::CreateDisposition::CreateAlways, state->file) !=
        platform::ERROR_SUCCESS) {
      return {};
    }
    try {
      platform::Thread([state, write = writer.write] { RunDumpThread(state, write); }).Detach();
    } catch (...) {
      state->file.Close();
      platform::RemoveFile(path);
      return {};
    }

    const auto timeoutMs = static_cast<std::uint32_t>(writer.timeout.count());
    if (platform::WaitForEvent(state->done, timeoutMs) != platform::WAIT_OBJECT_0) {
      // Timed out (or the wait failed): the dump thread keeps the file open
      // until it finishes.
      return {};
    }
    state->file.Close();
    if (!state->succeeded) {
      platform::RemoveFile(path);
      return {};
    }
    PruneServiceDumps(folder, ConfiguredDumpCount());
    return path;
  } catch (...) {
    return {};
  }
}

void PruneServiceDumps(std::u16string_view folder, std::uint32_t keep) noexcept {
  try {
    std::vector<platform::FolderEntry> entries;
    if (platform::ListFolder(folder, entries) != platform::ERROR_SUCCESS) return;
    struct Candidate {
      std::u16string path;
      std::int64_t lastWrite;
    };
    std::vector<Candidate> candidates;
    for (const platform::FolderEntry& entry : entries) {
      if (entry.type != platform::FileType::Regular || !IsServiceDumpName(entry.name)) continue;
      Candidate candidate{JoinPath(folder, entry.name), std::numeric_limits<std::int64_t>::min()};
      // A file whose time cannot be read counts as the oldest.
      platform::FileAttributeData data;
      if (platform::QueryFileAttributeData(candidate.path, platform::LinkFollowing::DoNotFollow, data) ==
          platform::ERROR_SUCCESS) {
        candidate.lastWrite = data.lastWriteTime;
      }
      candidates.push_back(std::move(candidate));
    }
    if (candidates.size() <= keep) return;
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.lastWrite > b.lastWrite; });
    for (std::size_t i = keep; i < candidates.size(); ++i) platform::RemoveFile(candidates[i].path);
  } catch (...) {
    // Pruning is best effort.
  }
}

}  // namespace quill
