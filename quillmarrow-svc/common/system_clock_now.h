// The platform's system clock in 100-ns units since 1970-01-01 UTC, the time
// base of the statistics and the local calendar (a test clock moves it too).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace quill {

inline std::int64_t SystemClockNow() {
  return platform::ClockSource::Current().SystemTimeAsFileTime() - platform::kFileTimeUnixEpoch;
}

inline constexpr std::int64_t kSystemClockUnitsPerSecond = 10'000'000;
inline constexpr std::int64_t kSystemClockUnitsPerMinute = 60 * kSystemClockUnitsPerSecond;

inline std::int64_t SystemClockToUnixSeconds(std::int64_t systemClockTime) {
  return systemClockTime / kSystemClockUnitsPerSecond;
}

// The same time as a std::chrono system time point.
inline std::chrono::system_clock::time_point SystemTimePointNow() {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(SystemClockNow() * 100)));
}

}  // namespace quill
