// Where the service expects its own client programs: beside the folder that
// holds the service program, in the installation folder.
#pragma once

#include <string>
#include <string_view>

namespace quill {

// `path` with forward slashes turned into backslashes, repeated separators
// and "." elements dropped, and each ".." taking away the element before it
// (never the drive or the root).
std::u16string LexicallyNormalWindowsPath(std::u16string_view path);

// The parent folder of the folder that holds `serviceImage`, joined with
// `relativePath` ("ui\quillui.exe"), in lexically normal form.
std::u16string ExpectedClientImagePath(std::u16string_view serviceImage, std::u16string_view relativePath);

}  // namespace quill
