// Sums connection rows of one period into the totals, the chart buckets and
// the per-identity usage of a filtered traffic statistics report.
//
// An accumulator belongs to one report build on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/fnv1a.h"
#include "database/traffic_stats_records.h"
#include "statistics/app_traffic_usage.h"
#include "statistics/cnn_identity_filter.h"
#include "statistics/cnn_stats_row_view.h"
#include "statistics/stats_period.h"
#include "statistics/traffic_buckets.h"

namespace quill {

struct TrafficStatsResult {
  std::uint64_t rows = 0;  // rows counted
  std::uint64_t receivedBytes = 0;
  std::uint64_t sentBytes = 0;
  std::vector<TrafficBucket> buckets;  // in the order they were first filled
  std::vector<AppTrafficUsage> apps;   // in no promised order; metadata empty
};

class TrafficStatsAccumulator {
 public:
  explicit TrafficStatsAccumulator(StatsPeriod period) : period_(std::move(period)) {}

  // Counts a row of an identity above 0 that has bytes: in the totals and the
  // identity's sums always, in a bucket only when the row's bucket starts
  // inside the period.
  void Add(const CnnStatsRowView& row);
  // Add for each tracker row that the filter (when given) matches.
  void AddTrackerRows(const std::vector<CnnStatsRow>& rows, const std::optional<CnnIdentityFilter>& filter);
  // Hands the sums over; the accumulator is left empty.
  TrafficStatsResult TakeResult();

 private:
  StatsPeriod period_;
  TrafficStatsResult result_;  // apps stay empty until TakeResult
  std::unordered_map<std::int64_t, AppTrafficUsage, Fnv1aIdHash> apps_;
};

}  // namespace quill
