// The largest byte count, for the tests of sums that must saturate.
#pragma once

#include <cstdint>
#include <limits>

namespace quill::testing {

inline constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace quill::testing
