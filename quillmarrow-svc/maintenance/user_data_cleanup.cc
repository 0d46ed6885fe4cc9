#include "maintenance/user_data_cleanup.h"

#include <set>
#include <string>
#include <vector>

#include "maintenance/delete_tree.h"
#include "maintenance/user_profiles.h"
#include "platform/folder_security.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace quill {

namespace {

using platform::Win32Error;

constexpr std::u16string_view kProgramKey = u"Software\\Tallowmere\\Quillmarrow";
constexpr std::u16string_view kMakerKey = u"Software\\Tallowmere";

std::u16string Below(std::u16string_view folder, std::u16string_view relative) {
  return std::u16string(folder) + u"\\" + std::u16string(relative);
}

void KeepFirst(Win32Error& first, Win32Error error) {
  if (first == platform::ERROR_SUCCESS) first = error;
}

bool IsUiCrashDump(std::u16string_view name) {
  const std::u16string lower = platform::AsciiLower(name);
  return lower.size() >= 11 && lower.starts_with(u"quillui") && lower.ends_with(u".dmp");
}

// The user's key, when the hive is loaded.
Win32Error CleanupUserRegistry(std::u16string_view sid) {
  auto& registry = platform::Registry::Machine();
  constexpr auto kUsers = platform::RegistryRoot::Users;
  const Win32Error opened = registry.OpenKey(kUsers, sid);
  if (IsNotFoundError(opened)) return platform::ERROR_SUCCESS;
  if (opened != platform::ERROR_SUCCESS) return opened;
  const Win32Error deleted = registry.DeleteTree(kUsers, Below(sid, kProgramKey));
  if (deleted != platform::ERROR_SUCCESS && !IsNotFoundError(deleted)) return deleted;
  // Fails while another program of the maker keeps its key there.
  registry.DeleteKey(kUsers, Below(sid, kMakerKey));
  return platform::ERROR_SUCCESS;
}

void RemoveIfEmpty(std::u16string_view folder) {
  const std::u16string path = ToExtendedLengthPath(folder);
  platform::FolderHandle parent;
  std::u16string name;
  if (path.empty() || platform::FolderHandle::OpenParent(path, parent, name) != platform::ERROR_SUCCESS) return;
  parent.RemoveChildFolder(name);
}

}  // namespace

Win32Error CleanupUserData(ProfileFolderCleaner cleanFolders) {
  std::vector<UserProfile> profiles;
  if (const Win32Error error = EnumerateUserProfiles(profiles); error != platform::ERROR_SUCCESS) return error;
  Win32Error first = platform::ERROR_SUCCESS;
  std::set<std::u16string> cleaned;
  for (const UserProfile& profile : profiles) {
    if (cleaned.insert(platform::ToLower(profile.folder)).second) KeepFirst(first, cleanFolders(profile.folder));
    KeepFirst(first, CleanupUserRegistry(profile.sid));
  }
  return first;
}

Win32Error CleanupUserFolders(std::u16string_view profileFolder) {
  Win32Error first = platform::ERROR_SUCCESS;
  for (const std::u16string_view relative : kUserDataFolders) {
    const std::u16string path = ToExtendedLengthPath(Below(profileFolder, relative));
    KeepFirst(first, path.empty() ? platform::ERROR_INVALID_NAME : DeleteTreeWithRetries(path));
  }
  const Win32Error dumps = CleanupUiCrashDumps(profileFolder);
  for (const std::u16string_view relative : kMakerFolders) RemoveIfEmpty(Below(profileFolder, relative));
  return first != platform::ERROR_SUCCESS ? first : dumps;
}

Win32Error CleanupUiCrashDumps(std::u16string_view profileFolder) {
  const std::u16string path = ToExtendedLengthPath(Below(profileFolder, kCrashDumpFolder));
  if (path.empty()) return platform::ERROR_INVALID_NAME;
  platform::FolderHandle folder;
  if (const Win32Error error = platform::FolderHandle::Open(path, folder); error != platform::ERROR_SUCCESS) {
    return IsNotFoundError(error) ? platform::ERROR_SUCCESS : error;
  }
  std::vector<platform::FolderChild> children;
  if (const Win32Error error = folder.List(children); error != platform::ERROR_SUCCESS) return error;
  Win32Error first = platform::ERROR_SUCCESS;
  for (const platform::FolderChild& child : children) {
    if (!IsUiCrashDump(child.name) || (child.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    KeepFirst(first, DeleteEntryWithRetries(folder, child.name));
  }
  return first;
}

}  // namespace quill
