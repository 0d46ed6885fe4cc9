// The bounds that the connection reports' requests share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quill {

inline constexpr std::int64_t kMaxReportPageLimit = 500;

// `value`, or `fallback` when it is absent, within [low, high].
inline std::int32_t ClampedRequestNumber(std::optional<std::int64_t> value, std::int64_t fallback, std::int64_t low,
                                         std::int64_t high) {
  return static_cast<std::int32_t>(std::clamp(value.value_or(fallback), low, high));
}

}  // namespace quill
