#include "common/package_version_path.h"

#include <vector>

#include "common/dos_device_path.h"
#include "common/executable_path.h"
#include "common/text_conversion.h"
#include "platform/files.h"
#include "platform/package_manager.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill {
namespace {

constexpr std::size_t kMaxContainerEntries = 2048;

bool AnythingAt(std::u16string_view path) {
  return !path.empty() && platform::QueryFileStatus(path).error == platform::ERROR_SUCCESS;
}

struct Candidate {
  std::u16string folder;
  std::u16string file;
  std::int64_t time = 0;
  bool timeRead = false;
};

}  // namespace

std::optional<std::u16string> PackageFamilyNameOf(std::u16string_view fullName) {
  if (fullName.empty()) return std::nullopt;
  std::uint32_t length = 0;
  if (platform::PackageFamilyNameFromFullName(fullName, length, nullptr) != platform::ERROR_INSUFFICIENT_BUFFER ||
      length < 2) {
    return std::nullopt;
  }
  std::u16string buffer(length, u'\0');
  if (platform::PackageFamilyNameFromFullName(fullName, length, buffer.data()) != platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  buffer.resize(buffer.find(u'\0'));
  if (buffer.empty()) return std::nullopt;
  return buffer;
}

std::string PackageFamilyKey(std::u16string_view name) {
  const std::optional<std::u16string> family = PackageFamilyNameOf(name);
  return family ? platform::AsciiLower(WideToUtf8(*family)) : std::string();
}

std::optional<std::pair<std::u16string, std::u16string>> FindNewestPackageVersion(std::u16string_view path) {
  std::u16string current(path);
  std::u16string packageFolder;
  while (!current.empty()) {
    if (PackageFamilyNameOf(platform::WindowsFileName(current))) {
      packageFolder = current;
      break;
    }
    std::u16string parent = platform::WindowsParentPath(current);
    if (parent == current) return std::nullopt;
    current = std::move(parent);
  }
  if (packageFolder.empty()) return std::nullopt;
  const std::u16string container = platform::WindowsParentPath(packageFolder);
  if (container.empty() || container == packageFolder) return std::nullopt;
  const std::string familyKey = PackageFamilyKey(platform::WindowsFileName(packageFolder));
  const std::u16string relative = platform::RelativeWindowsPath(path, packageFolder);
  if (platform::QueryFileStatus(container).type != platform::FileType::Directory) return std::nullopt;
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(container, entries) != platform::ERROR_SUCCESS) return std::nullopt;
  if (entries.size() > kMaxContainerEntries) entries.resize(kMaxContainerEntries);

  std::optional<Candidate> best;
  for (const platform::FolderEntry& entry : entries) {
    const std::u16string folder = platform::JoinWindowsPath(container, entry.name);
    if (platform::QueryFileStatus(folder).type != platform::FileType::Directory) continue;
    if (PackageFamilyKey(entry.name) != familyKey) continue;
    Candidate candidate;
    candidate.folder = folder;
    if (!relative.empty()) {
      const std::u16string file = platform::JoinWindowsPath(folder, relative);
      if (AnythingAt(file)) candidate.file = file;
    }
    platform::FileAttributeData data;
    candidate.timeRead =
        platform::QueryFileAttributeData(folder, platform::LinkFollowing::DoNotFollow, data) == platform::ERROR_SUCCESS;
    candidate.time = data.lastWriteTime;
    if (!best || (candidate.timeRead && (!best->timeRead || candidate.time > best->time))) best = std::move(candidate);
  }
  if (!best) return std::nullopt;
  return std::make_pair(best->folder, best->file);
}

std::u16string CurrentPackageVersionPath(std::u16string_view path) {
  if (path.empty()) return {};
  const std::u16string stripped = StripPathPrefix(path);
  if (auto found = FindNewestPackageVersion(stripped); found && !found->second.empty()) return found->second;
  const std::u16string mapped = NtPathToDosPath(stripped);
  if (mapped != stripped) {
    if (auto found = FindNewestPackageVersion(mapped); found && !found->second.empty()) return found->second;
  }
  return {};
}

}  // namespace quill
