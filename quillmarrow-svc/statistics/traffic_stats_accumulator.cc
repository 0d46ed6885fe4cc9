#include "statistics/traffic_stats_accumulator.h"

#include <utility>

#include "statistics/saturating_sum.h"

namespace quill {

void TrafficStatsAccumulator::Add(const CnnStatsRowView& row) {
  if (row.appIdentityId <= 0 || (row.inboundBytes == 0 && row.outboundBytes == 0)) return;
  ++result_.rows;
  result_.receivedBytes = SaturatingAdd(result_.receivedBytes, row.inboundBytes);
  result_.sentBytes = SaturatingAdd(result_.sentBytes, row.outboundBytes);
  AddToTrafficBuckets(result_.buckets, period_, row.bucketStart, row.inboundBytes, row.outboundBytes);
  AppTrafficUsage& usage = apps_[row.appIdentityId];
  usage.appIdentityId = row.appIdentityId;
  usage.receivedBytes = SaturatingAdd(usage.receivedBytes, row.inboundBytes);
  usage.sentBytes = SaturatingAdd(usage.sentBytes, row.outboundBytes);
}

void TrafficStatsAccumulator::AddTrackerRows(const std::vector<CnnStatsRow>& rows,
                                             const std::optional<CnnIdentityFilter>& filter) {
  for (const CnnStatsRow& row : rows) {
    const CnnStatsRowView view = ViewOf(row);
    if (filter && !filter->Matches(view)) continue;
    Add(view);
  }
}

TrafficStatsResult TrafficStatsAccumulator::TakeResult() {
  TrafficStatsResult result = std::exchange(result_, {});
  result.apps.reserve(apps_.size());
  for (auto& [id, usage] : apps_) result.apps.push_back(std::move(usage));
  apps_.clear();
  return result;
}

}  // namespace quill
