#pragma once

// Small identity helpers that request handlers and workers share: the
// service's own executable, a case-folded grouping key and the display name
// of a path. Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// The full path of the running executable (GetModuleFileNameW into a
// buffer of 32,768 units); nothing when it cannot be read or was truncated.
std::optional<std::u16string> ServiceExecutablePath();

// True when the running executable's path can be read and equals `path`
// ignoring case (ordinal).
bool IsServiceExecutablePath(std::u16string_view path);

// `a` lower-cased, a line feed, `b` lower-cased (the system's simple
// lower-case mapping of each UTF-16 unit).
std::u16string LowerCaseJoinKey(std::u16string_view a, std::u16string_view b);

// The last component of a path (UTF-8): what follows the last '\' or '/'
// after the root name (drive or share) and the separators after it. The
// whole path when that component is empty (a trailing separator, a bare
// root); "Unknown" for an empty path.
std::string DisplayNameFromPath(std::u16string_view path);

}  // namespace quill
