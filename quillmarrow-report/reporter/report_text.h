// Text rules the reporter applies to what a user typed or a launcher passed:
// UTF-8 validity, trimming of Unicode White_Space and counting by Unicode
// scalar values rather than bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quill::report {

bool IsValidUtf8(std::string_view text);
// The text without leading and trailing White_Space characters (U+0009..D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). The text must be valid UTF-8.
std::string TrimWhiteSpace(std::string_view text);
// The number of Unicode scalar values of valid UTF-8 text.
std::size_t ScalarCount(std::string_view text);

}  // namespace quill::report
