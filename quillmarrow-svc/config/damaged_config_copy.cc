#include "config/damaged_config_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "common/utc_time.h"
#include "config/config_file.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quill {

namespace {

using platform::Win32Error;

constexpr std::u16string_view kCopyMarker = u".damaged-";
constexpr int kMaxCopiesPerSecond = 10;


// "<config file>.damaged-" in the folder: every copy's path starts with it.
std::u16string CopyPathPrefix(std::u16string_view dataFolder) {
  return ConfigFilePath(dataFolder) + std::u16string(kCopyMarker);
}

std::u16string FileNameOf(std::u16string_view path) {
  return std::u16string(path.substr(path.rfind(u'\\') + 1));
}

// YYYYMMDD-HHMMSS of the platform's system time, in UTC.
std::u16string TimeStamp() {
  const UtcTime now = CurrentUtcTime();
  return platform::Utf8ToUtf16(fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", now.year, now.month, now.day,
                                           now.hours, now.minutes, now.seconds));
}

// Writes, flushes and closes a file that did not exist; removes what was
// written when any step fails.
Win32Error WriteNewFile(const std::u16string& path, std::string_view contents) {
  platform::WritableFile file;
  if (const Win32Error opened = platform::OpenFileForWriting(path, platform::CreateDisposition::CreateNew, file);
      platform::Win32Failed(opened)) {
    return opened;
  }
  Win32Error error = file.Write(contents);
  if (!platform::Win32Failed(error)) error = file.Flush();
  const Win32Error closed = file.Close();
  if (!platform::Win32Failed(error)) error = closed;
  if (platform::Win32Failed(error)) platform::RemoveFile(path);
  return error;
}

// The copy under the first free name of this second.
DamagedConfigCopy WriteCopy(std::u16string_view dataFolder, std::string_view contents) {
  const std::u16string base = CopyPathPrefix(dataFolder) + TimeStamp();
  Win32Error error = platform::ERROR_FILE_EXISTS;
  for (int n = 0; n < kMaxCopiesPerSecond && error == platform::ERROR_FILE_EXISTS; ++n) {
    const std::u16string path = n == 0 ? base : base + platform::Utf8ToUtf16(fmt::format("-{}", n));
    error = WriteNewFile(path, contents);
    if (!platform::Win32Failed(error)) return {path, error};
  }
  return {{}, error};
}

// The copies' names sort by their time: the newest are kept.
void PruneCopies(std::u16string_view dataFolder) {
  std::vector<platform::FolderEntry> entries;
  if (platform::Win32Failed(platform::ListFolder(dataFolder, entries))) return;
  const std::u16string prefix = FileNameOf(CopyPathPrefix(dataFolder));
  std::vector<std::u16string> copies;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.type == platform::FileType::Regular && entry.name.starts_with(prefix)) copies.push_back(entry.name);
  }
  if (copies.size() <= kKeptDamagedConfigCopies) return;
  std::sort(copies.begin(), copies.end(), std::greater<>());
  for (std::size_t i = kKeptDamagedConfigCopies; i < copies.size(); ++i) {
    platform::RemoveFile(std::u16string(dataFolder) + u"\\" + copies[i]);
  }
}

}  // namespace

DamagedConfigCopy KeepDamagedConfigCopy(std::u16string_view dataFolder, std::string_view contents) {
  DamagedConfigCopy copy = WriteCopy(dataFolder, contents);
  if (copy.path.empty()) return copy;
  // The copy's name must be durable before the rewrite replaces the original.
  if (const Win32Error flushed = platform::FlushFolder(dataFolder); platform::Win32Failed(flushed)) {
    platform::RemoveFile(copy.path);
    return {{}, flushed};
  }
  PruneCopies(dataFolder);
  return copy;
}

}  // namespace quill
