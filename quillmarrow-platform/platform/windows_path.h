// Windows path text as std::filesystem::path treats it on Windows
// (is_absolute, lexically_normal) and GetFullPathNameW, which resolves a
// relative path against the current folder: the host's current folder as a
// Windows path through the volume table.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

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
