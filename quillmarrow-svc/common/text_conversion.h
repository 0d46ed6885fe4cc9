// UTF-16 <-> UTF-8 as the service converts texts: strict, and an empty text
// when the input is not valid in its encoding.
#pragma once

#include <string>
#include <string_view>

namespace quill {

std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

}  // namespace quill
