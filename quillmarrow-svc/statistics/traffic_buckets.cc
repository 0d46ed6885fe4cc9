#include "statistics/traffic_buckets.h"

#include <algorithm>
#include <limits>

#include "common/local_calendar.h"
#include "common/system_clock_now.h"
#include "statistics/saturating_sum.h"

namespace quill {
namespace {

std::int64_t BucketStartOf(const StatsPeriod& period, std::int64_t time) {
  // The calendar helpers read system-clock times and hold them to the years
  // 1601 to 9999 anyway; the clamp keeps the conversion from overflowing.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kSystemClockUnitsPerSecond;
  const std::int64_t clockTime = std::clamp(time, -kLimit, kLimit) * kSystemClockUnitsPerSecond;
  if (period.bucketMode == "year") return StartOfLocalYear(clockTime, 0);
  if (period.bucketMode == "month") return StartOfLocalMonth(clockTime, 0);
  // time >= start, so the unsigned difference is exact even where the signed
  // one would overflow.
  const std::uint64_t intoPeriod = static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(period.start);
  return time - static_cast<std::int64_t>(intoPeriod % static_cast<std::uint64_t>(period.bucketSeconds));
}

}  // namespace

void AddToTrafficBuckets(std::vector<TrafficBucket>& buckets, const StatsPeriod& period, std::int64_t time,
                         std::uint64_t received, std::uint64_t sent) {
  if (time < period.start || time >= period.endExclusive || (received == 0 && sent == 0)) return;
  const std::int64_t start = BucketStartOf(period, time);
  // Rows arrive in time order, so the bucket is most often the last one.
  const auto found = std::find_if(buckets.rbegin(), buckets.rend(),
                                  [start](const TrafficBucket& bucket) { return bucket.start == start; });
  if (found == buckets.rend()) {
    buckets.push_back(TrafficBucket{start, received, sent});
    return;
  }
  found->receivedBytes = SaturatingAdd(found->receivedBytes, received);
  found->sentBytes = SaturatingAdd(found->sentBytes, sent);
}

}  // namespace quill
