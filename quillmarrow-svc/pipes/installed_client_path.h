// Where the service expects its own client programs: beside the folder that
// holds the service program, in the installation folder.
#pragma once

#include <string>
#include <string_view>

namespace quill {

// The parent folder of the folder that holds `serviceImage`, joined with
// `relativePath` ("ui\quillui.exe"), in lexically normal form.
std::u16string ExpectedClientImagePath(std::u16string_view serviceImage, std::u16string_view relativePath);

}  // namespace quill
