// UTF-8 checks for the envelope's string fields: what leaves in a frame is
// valid UTF-8, and what arrives must be.
#pragma once

#include <string>
#include <string_view>

namespace quill::ui {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// `text` with each maximal ill-formed subsequence replaced by U+FFFD, the
// way standard decoders with replacement count them; valid text unchanged.
std::string ReplaceInvalidUtf8(std::string_view text);

}  // namespace quill::ui
