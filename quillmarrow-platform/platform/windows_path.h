// Windows path text as std::filesystem::path takes it apart on Windows
// (root, filename, parent_path, is_absolute, lexically_normal), joins and
// containment, and GetFullPathNameW, which resolves a relative path against
// the current folder: the host's current folder as a Windows path through
// the volume table. "\" and "/" both separate; the root is never split. Any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

// The length of the root: "C:\" (3), "C:" (2), "\\server\share\" or "\\?\C:\"
// (up to and with the separator after its second part), "\" (1); 0 for none.
// A drive is a letter and a colon.
std::size_t WindowsRootLength(std::u16string_view path);
// The text after the last separator past the root; empty when the path ends
// in a separator or is a root.
std::u16string WindowsFileName(std::u16string_view path);
// The path without its last part and the separators before it; the path
// itself for a root.
std::u16string WindowsParentPath(std::u16string_view path);
// `folder` and `name` with one backslash between them.
std::u16string JoinWindowsPath(std::u16string_view folder, std::u16string_view name);
// `path` relative to `base` when `base` (compared without regard to case,
// part by part) begins it; empty when it does not or they are equal.
std::u16string RelativeWindowsPath(std::u16string_view path, std::u16string_view base);

// Whether a part of the path is "." or "..", so that its text alone does not
// tell where it leads.
bool HasDotComponents(std::u16string_view path);

// Whether `path` lies at or below `folder`, compared part by part without
// regard to case; false when either has dot components.
bool IsWithinWindowsFolder(std::u16string_view path, std::u16string_view folder);

// A drive letter, a colon and a separator (C:\ or C:/), or a root name of two
// separators (\\server\share, \\?\C:\).
bool IsAbsoluteWindowsPath(std::u16string_view path);

// Separators made backslashes, "." parts and repeated separators dropped,
// ".." parts taking away the part before them (never the root); the root
// (C:\, \\server\share\, or a \\?\ prefix with what follows it up to the next
// separator) kept as written. A relative path stays relative.
std::u16string LexicallyNormalWindowsPath(std::u16string_view path);

// GetFullPathNameW: an absolute path normalised; a relative one (no drive
// or root) joined to the current folder first. ERROR_INVALID_PARAMETER for an
// empty path; ERROR_PATH_NOT_FOUND for a drive-relative path (C:a, \a) or a
// current folder on no volume; ERROR_FILENAME_EXCED_RANGE past 32767 units.
Win32Error FullPathName(std::u16string_view path, std::u16string& out);

}  // namespace quill::platform
