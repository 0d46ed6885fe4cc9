#include "maintenance/delete_tree.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/folder_security.h"
#include "platform/windows_path.h"

namespace quill {

namespace {

using platform::Win32Error;

constexpr std::chrono::milliseconds kRetryDelay{100};

Win32Error NotFoundIsDone(Win32Error error) { return IsNotFoundError(error) ? platform::ERROR_SUCCESS : error; }

template <typename Attempt>
Win32Error WithRetries(Attempt attempt) {
  Win32Error result = attempt();
  for (int retry = 1; retry < kDeleteTreeAttempts &&
                      (result == platform::ERROR_SHARING_VIOLATION || result == platform::ERROR_LOCK_VIOLATION);
       ++retry) {
    std::this_thread::sleep_for(kRetryDelay);
    result = attempt();
  }
  return result;
}

Win32Error DeleteFolderContents(const platform::FolderHandle& parent, std::u16string_view name) {
  platform::FolderHandle folder;
  if (const Win32Error error = parent.OpenChild(name, folder); error != platform::ERROR_SUCCESS) {
    return NotFoundIsDone(error);
  }
  std::vector<platform::FolderChild> children;
  if (const Win32Error error = folder.List(children); error != platform::ERROR_SUCCESS) return error;
  for (const platform::FolderChild& child : children) {
    if (const Win32Error error = DeleteEntryWithRetries(folder, child.name); error != platform::ERROR_SUCCESS) {
      return error;
    }
  }
  return platform::ERROR_SUCCESS;
}

Win32Error DeleteEntry(const platform::FolderHandle& parent, std::u16string_view name) {
  std::uint32_t attributes = 0;
  if (const Win32Error error = parent.ChildAttributes(name, attributes); error != platform::ERROR_SUCCESS) {
    return NotFoundIsDone(error);
  }
  if ((attributes & platform::FILE_ATTRIBUTE_READONLY) != 0) {
    if (const Win32Error error = parent.SetChildReadOnly(name, false); error != platform::ERROR_SUCCESS) return error;
  }
  const bool folder = (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !link) {
    if (const Win32Error error = DeleteFolderContents(parent, name); error != platform::ERROR_SUCCESS) return error;
  }
  return NotFoundIsDone(folder ? parent.RemoveChildFolder(name) : parent.DeleteChildFile(name));
}

}  // namespace

Win32Error DeleteTree(std::u16string_view path) {
  platform::FolderHandle parent;
  std::u16string name;
  if (const Win32Error error = platform::FolderHandle::OpenParent(path, parent, name); error != platform::ERROR_SUCCESS) {
    return NotFoundIsDone(error);
  }
  return DeleteEntry(parent, name);
}

Win32Error DeleteTreeWithRetries(std::u16string_view path) {
  return WithRetries([&] { return DeleteTree(path); });
}

Win32Error DeleteEntryWithRetries(const platform::FolderHandle& folder, std::u16string_view name) {
  return WithRetries([&] { return DeleteEntry(folder, name); });
}

std::u16string ToExtendedLengthPath(std::u16string_view path) {
  if (!platform::IsAbsoluteWindowsPath(path)) return {};
  const std::u16string normal = platform::LexicallyNormalWindowsPath(path);
  if (normal.starts_with(u"\\\\?\\")) return normal;
  if (normal.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + normal.substr(2);
  return u"\\\\?\\" + normal;
}

}  // namespace quill
