// The statistics the service keeps in memory between writes: the connection
// tracker, the application rows not yet stored, and the quota counters;
// with the steps that fold a driver node snapshot into them and write them.
// Not thread-safe: the runtime's statistics lock guards every call.
//
// `now` is the system clock (100-ns units since 1970); `intervalMinutes` is
// the statistics interval I, buckets are UTC-aligned multiples of I minutes.
// A database error propagates after the steps before it took effect: rows
// already written are not written again, the rest stay pending.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "database/traffic_stats_records.h"
#include "firewall/driver_app_identity.h"
#include "statistics/cnn_stats_tracker.h"
#include "statistics/quota_counters.h"
#include "statistics/stats_buckets.h"

namespace quill {

class AppDb;

class TrafficStatistics {
 public:
  // Folds the snapshot's application deltas into the pending rows and the
  // quota counters; a zone whose period ended is written and moved on
  // first. Returns how many deltas the snapshot held. Every delta is folded
  // in before a failed period change is rethrown.
  std::size_t AccumulateAppStats(std::span<const std::uint8_t> snapshot, std::span<const DriverAppIdentity> known,
                                 std::int64_t now, std::int32_t intervalMinutes, AppDb& database);
  // Writes the pending rows, then the dirty zone counters, then the dirty
  // identity counters.
  void SyncQuotaCounters(std::int64_t now, AppDb& database);
  // Writes the tracker's completed buckets and drops them; returns the rows
  // written.
  std::size_t SyncCnnStats(std::int64_t now, std::int32_t intervalMinutes, AppDb& database);
  // Closes every tracked connection and writes all of its buckets; returns
  // the rows written.
  std::size_t FlushPendingCnnStats(std::int64_t now, std::int32_t intervalMinutes, std::string_view reason,
                                   AppDb& database);

  CnnStatsTracker& Tracker() { return tracker_; }
  QuotaCounters& Quota() { return quota_; }
  const QuotaCounters& Quota() const { return quota_; }
  std::size_t PendingAppRowCount() const { return pendingAppStats_.size(); }
  // A copy of the application rows not written yet, in key order.
  std::vector<AppStatsRow> PendingAppRows() const;

 private:
  using PendingKey = std::tuple<std::int64_t, std::int64_t, std::int32_t>;  // bucket, identity, zone

  void AddPendingAppStats(std::int64_t bucketStart, std::int64_t appIdentityId, std::uint32_t zone,
                          std::uint64_t inboundBytes, std::uint64_t outboundBytes);

  CnnStatsTracker tracker_;
  std::map<PendingKey, AppStatsRow> pendingAppStats_;
  QuotaCounters quota_;
};

}  // namespace quill
