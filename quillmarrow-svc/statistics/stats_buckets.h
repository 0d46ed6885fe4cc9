// The statistics buckets: UTC-aligned spans of intervalMinutes x 60 seconds
// (bucket starts are Unix seconds). `now` is the system clock in 100-ns
// units since 1970; divisions round down, so no input overflows.
#pragma once

#include <cstdint>

#include "common/system_clock_now.h"

namespace quill {

namespace stats_buckets_detail {
// Division rounding towards minus infinity; `divisor` is positive.
constexpr std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The remainder that goes with FloorDiv: always in [0, divisor).
constexpr std::int64_t FloorMod(std::int64_t value, std::int64_t divisor) {
  const std::int64_t remainder = value % divisor;
  return remainder < 0 ? remainder + divisor : remainder;
}
}  // namespace stats_buckets_detail

inline constexpr std::int64_t BucketLength(std::int32_t intervalMinutes) { return std::int64_t{intervalMinutes} * 60; }

// The Unix second that holds `now`.
inline constexpr std::int64_t UnixSecondOf(std::int64_t now) {
  return stats_buckets_detail::FloorDiv(now, kSystemClockUnitsPerSecond);
}

// The start of the bucket that contains `now` (0 when the interval is not
// positive).
inline constexpr std::int64_t CurrentBucketStart(std::int64_t now, std::int32_t intervalMinutes) {
  if (intervalMinutes <= 0) return 0;
  const std::int64_t length = BucketLength(intervalMinutes);
  return stats_buckets_detail::FloorDiv(UnixSecondOf(now), length) * length;
}

// The start of the bucket that holds the instant one millisecond before
// `now` (0 when the interval is not positive): the deltas of a snapshot
// taken right at a boundary were counted in the bucket before it, and the
// sweep and the connection tracker file them alike.
inline constexpr std::int64_t StatisticsBucketStart(std::int64_t now, std::int32_t intervalMinutes) {
  if (intervalMinutes <= 0) return 0;
  std::int64_t second = UnixSecondOf(now);
  const std::int64_t intoSecond = stats_buckets_detail::FloorMod(now, kSystemClockUnitsPerSecond);
  if (intoSecond < kSystemClockUnitsPerSecond / 1000) --second;
  const std::int64_t length = BucketLength(intervalMinutes);
  return stats_buckets_detail::FloorDiv(second, length) * length;
}

}  // namespace quill
