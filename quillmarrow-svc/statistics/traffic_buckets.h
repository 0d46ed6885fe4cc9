// The chart buckets of a traffic statistics period: fixed spans counted from
// the period start, or local calendar months or years. Stateless; any
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "statistics/stats_period.h"

namespace quill {

struct TrafficBucket {
  std::int64_t start = 0;  // Unix seconds
  std::uint64_t receivedBytes = 0;
  std::uint64_t sentBytes = 0;

  friend bool operator==(const TrafficBucket&, const TrafficBucket&) = default;
};

// Adds a sample at `time` (Unix seconds) to the bucket that holds it, or
// appends that bucket. Samples outside [start, endExclusive) and samples
// without bytes are ignored. Mode "year" and "month" place it at local
// midnight of January 1 or of day 1; any other mode in the fixed bucket of
// period.bucketSeconds (above 0) counted from the period start. Sums stick
// at 2^64 - 1.
void AddToTrafficBuckets(std::vector<TrafficBucket>& buckets, const StatsPeriod& period, std::int64_t time,
                         std::uint64_t received, std::uint64_t sent);

}  // namespace quill
