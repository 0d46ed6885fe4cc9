// Text lengths in Unicode scalar values of UTF-8 text, Unicode white space
// trimming and the repair of invalid UTF-8. Qt-free.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill::ui_lib {

// Scalar values of valid UTF-8; each invalid byte counts as one.
std::size_t unicode_length(std::string_view text);

// The bytes with every byte that is not part of valid UTF-8 replaced by
// U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// The text without leading and trailing White_Space characters.
std::string trim_unicode_white_space(std::string_view text);

}  // namespace quill::ui_lib
