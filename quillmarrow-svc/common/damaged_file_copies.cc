#include "common/damaged_file_copies.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "common/utc_time.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quill {

namespace {

using platform::Win32Error;

constexpr std::u16string_view kCopyMarker = u".damaged-";
constexpr int kMaxCopiesPerSecond = 10;

std::u16string_view FolderOf(std::u16string_view path) { return path.substr(0, path.rfind(u'\\')); }

std::u16string_view FileNameOf(std::u16string_view path) { return path.substr(path.rfind(u'\\') + 1); }

// YYYYMMDD-HHMMSS of the platform's system time, in UTC.
std::u16string TimeStamp() {
  const UtcTime now = CurrentUtcTime();
  return platform::Utf8ToUtf16(fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", now.year, now.month, now.day,
                                           now.hours, now.minutes, now.seconds));
}

bool IsCompanion(std::u16string_view name, std::span<const std::u16string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::u16string_view suffix) { return name.ends_with(suffix); });
}

// The copy a companion belongs to: its name without the suffix.
std::u16string_view CopyOfCompanion(std::u16string_view name, std::span<const std::u16string_view> suffixes) {
  for (std::u16string_view suffix : suffixes) {
    if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

}  // namespace

DamagedFileCopy PlaceDamagedCopy(std::u16string_view filePath,
                                 const std::function<Win32Error(const std::u16string& copyPath)>& place) {
  const std::u16string base = std::u16string(filePath) + std::u16string(kCopyMarker) + TimeStamp();
  Win32Error error = platform::ERROR_FILE_EXISTS;
  for (int n = 0; n < kMaxCopiesPerSecond && error == platform::ERROR_FILE_EXISTS; ++n) {
    const std::u16string path = n == 0 ? base : base + platform::Utf8ToUtf16(fmt::format("-{}", n));
    error = place(path);
    if (!platform::Win32Failed(error)) return {path, error};
  }
  return {{}, error};
}

// The copies' names sort by their time ("-N" sorts after the plain second):
// the newest are kept.
void PruneDamagedCopies(std::u16string_view filePath, std::span<const std::u16string_view> companionSuffixes) {
  const std::u16string_view folder = FolderOf(filePath);
  std::vector<platform::FolderEntry> entries;
  if (platform::Win32Failed(platform::ListFolder(folder, entries))) return;
  const std::u16string prefix = std::u16string(FileNameOf(filePath)) + std::u16string(kCopyMarker);
  std::vector<std::u16string_view> copies;
  std::vector<std::u16string_view> companions;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.type != platform::FileType::Regular || !entry.name.starts_with(prefix)) continue;
    (IsCompanion(entry.name, companionSuffixes) ? companions : copies).push_back(entry.name);
  }
  std::sort(copies.begin(), copies.end(), std::greater<>());
  const std::size_t kept = std::min(copies.size(), kKeptDamagedCopies);
  const auto isKept = [&](std::u16string_view name) {
    return std::find(copies.begin(), copies.begin() + static_cast<std::ptrdiff_t>(kept), name) !=
           copies.begin() + static_cast<std::ptrdiff_t>(kept);
  };
  const auto remove = [&](std::u16string_view name) {
    platform::RemoveFile(std::u16string(folder) + u"\\" + std::u16string(name));
  };
  for (std::size_t i = kept; i < copies.size(); ++i) remove(copies[i]);
  // A companion whose copy is gone would only confuse a reader of the folder.
  for (std::u16string_view companion : companions) {
    if (!isKept(CopyOfCompanion(companion, companionSuffixes))) remove(companion);
  }
}

}  // namespace quill
