// Text lengths in Unicode scalar values of UTF-8 text, and Unicode white
// space trimming. Qt-free.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill::ui_lib {

// Scalar values of valid UTF-8; each invalid byte counts as one.
std::size_t unicode_length(std::string_view text);

// The text without leading and trailing White_Space characters.
std::string trim_unicode_white_space(std::string_view text);

}  // namespace quill::ui_lib
