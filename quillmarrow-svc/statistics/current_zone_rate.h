// A zone's current rate in one direction from the driver's counters.
#pragma once

#include <cstdint>

#include "quilldrv/control_interface.h"

namespace quill {

// counters.rate[direction] while its update (rateTime) is under 5 s old at
// `preciseSystemTime` (FILETIME, 100 ns since 1601), else 0: a rate the
// driver stopped updating belongs to traffic that stopped. An update time
// at or after now counts as current.
inline std::uint64_t CurrentZoneRate(const QUILL_COUNTERS& counters, int direction, std::int64_t preciseSystemTime) {
  constexpr std::uint64_t kLongestRateAge = 49'999'999;
  // Unsigned, so that no driver time overflows the age.
  const std::uint64_t now = preciseSystemTime > 0 ? static_cast<std::uint64_t>(preciseSystemTime) : 0;
  const std::uint64_t updated = counters.rateTime[direction];
  return updated >= now || now - updated <= kLongestRateAge ? counters.rate[direction] : 0;
}

}  // namespace quill
