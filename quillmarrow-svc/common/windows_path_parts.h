// Lexical parts of Windows paths ("C:\a\b", "\Device\X\a", "\\server\share\a"),
// as std::filesystem's Windows paths take them apart: "\" and "/" both
// separate, the root name and root folder are never split off. No file
// system access; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quill {

// The length of the root ("C:\", "C:", "\\server\share\", "\"); 0 for none.
std::size_t WindowsRootLength(std::u16string_view path);
// The text after the last separator past the root; empty when the path ends
// in a separator or is a root.
std::u16string WindowsFileName(std::u16string_view path);
// The path without its last component and the separators before it; the
// path itself for a root.
std::u16string WindowsParentPath(std::u16string_view path);
// `folder` and `name` with one backslash between them.
std::u16string JoinWindowsPath(std::u16string_view folder, std::u16string_view name);
// `path` relative to `base` when `base` (compared without regard to case,
// component by component) begins it; empty when it does not or they are
// equal.
std::u16string RelativeWindowsPath(std::u16string_view path, std::u16string_view base);

// Whether a component of the path is "." or "..", so that its text alone
// does not tell where it leads.
bool HasDotComponents(std::u16string_view path);

// Whether `path` lies at or below `folder`, compared component by component
// without regard to case; false when either has dot components.
bool IsWithinWindowsFolder(std::u16string_view path, std::u16string_view folder);

}  // namespace quill
