// Byte sums of the statistics stick at the largest value instead of
// wrapping, so a runaway counter never turns into a small one.
#pragma once

#include <cstdint>
#include <limits>

namespace quill {

// a + b, or 2^64 - 1 when the sum does not fit.
inline constexpr std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace quill
