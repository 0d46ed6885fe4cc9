// The removal of a folder tree for the clean-up. It walks down one part at a
// time relative to folder handles that never follow a link
// (platform/folder_handles.h): a link a user placed on the way to the tree
// is refused (ERROR_CANT_RESOLVE_FILENAME) instead of followed, and a link
// inside the tree is removed itself, never its target.
#pragma once

#include <string>
#include <string_view>

#include "platform/folder_handles.h"
#include "platform/status.h"

namespace quill {

inline constexpr int kDeleteTreeAttempts = 21;

inline bool IsNotFoundError(platform::Win32Error error) {
  return error == platform::ERROR_FILE_NOT_FOUND || error == platform::ERROR_PATH_NOT_FOUND;
}

// Removes the file, link or folder tree at the path: 0 when it is gone or
// was never there; read-only entries are made writable first; the first
// error stops a folder's removal (the rest of it stays).
platform::Win32Error DeleteTree(std::u16string_view path);
// DeleteTree again, 100 ms apart, while it meets a sharing or lock violation;
// at most kDeleteTreeAttempts calls. The last result.
platform::Win32Error DeleteTreeWithRetries(std::u16string_view path);
// The same for one entry of an open folder.
platform::Win32Error DeleteEntryWithRetries(const platform::FolderHandle& folder, std::u16string_view name);

// The path with the extended-length prefix (\\?\C:\..., \\?\UNC\server\...),
// lexically normalised; empty for a path that is not absolute.
std::u16string ToExtendedLengthPath(std::u16string_view path);

}  // namespace quill
