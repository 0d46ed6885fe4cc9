// The time window of the discard requests.
#pragma once

#include <cstdint>
#include <string_view>

namespace quill {

// "windowSeconds" (default 86400) clamped to 300..172800.
std::int32_t ReadDiscardWindowSeconds(std::string_view json);

}  // namespace quill
