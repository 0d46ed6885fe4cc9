#include "statistics/traffic_statistics.h"

#include <limits>

#include "common/first_failure.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "statistics/app_traffic_deltas.h"
#include "statistics/saturating_sum.h"

namespace quill {
namespace {

// The deltas of a snapshot were counted before it was taken: they belong to
// the instant just before `now`.
constexpr std::int64_t kOneMillisecond = kSystemClockUnitsPerSecond / 1000;

}  // namespace

std::size_t TrafficStatistics::AccumulateAppStats(std::span<const std::uint8_t> snapshot,
                                                  std::span<const DriverAppIdentity> known, std::int64_t now,
                                                  std::int32_t intervalMinutes, AppDb& database) {
  const std::vector<AppTrafficDelta> deltas = BuildAppTrafficDeltas(snapshot, known);
  const std::int64_t countedAt = now - kOneMillisecond;
  const std::int64_t bucket = StatisticsBucketStart(now, intervalMinutes);
  FirstFailure periodChange;
  for (const AppTrafficDelta& delta : deltas) {
    if (delta.appIdentityId <= 0 || delta.zone >= QuotaCounters::kZoneCount) continue;
    // A failed period change is tried again by the next sweep, not by every
    // delta of this one; the bytes are counted all the same.
    if (!periodChange.Failed() && quota_.PeriodChanged(delta.zone, countedAt)) {
      periodChange.Run([&] {
        // The old period's counters are written with its own start first.
        SyncQuotaCounters(now, database);
        quota_.StartNewPeriod(delta.zone, countedAt, database);
      });
    }
    quota_.Add(delta.appIdentityId, delta.zone, delta.inboundBytes, delta.outboundBytes);
    AddPendingAppStats(bucket, delta.appIdentityId, delta.zone, delta.inboundBytes, delta.outboundBytes);
  }
  periodChange.RethrowIfAny();
  return deltas.size();
}

void TrafficStatistics::AddPendingAppStats(std::int64_t bucketStart, std::int64_t appIdentityId, std::uint32_t zone,
                                           std::uint64_t inboundBytes, std::uint64_t outboundBytes) {
  const auto storedZone = static_cast<std::int32_t>(zone);
  AppStatsRow& row = pendingAppStats_[{bucketStart, appIdentityId, storedZone}];
  row.appIdentityId = appIdentityId;
  row.bucketStart = bucketStart;
  row.zone = storedZone;
  row.inboundBytes = SaturatingAdd(row.inboundBytes, inboundBytes);
  row.outboundBytes = SaturatingAdd(row.outboundBytes, outboundBytes);
}

std::vector<AppStatsRow> TrafficStatistics::PendingAppRows() const {
  std::vector<AppStatsRow> rows;
  rows.reserve(pendingAppStats_.size());
  for (const auto& [key, row] : pendingAppStats_) rows.push_back(row);
  return rows;
}

void TrafficStatistics::SyncQuotaCounters(std::int64_t now, AppDb& database) {
  const PendingQuotaCounters counters = quota_.CollectDirty(SystemClockToUnixSeconds(now));
  if (!pendingAppStats_.empty()) {
    const std::vector<AppStatsRow> rows = PendingAppRows();
    database.AddAppStats(rows);
    pendingAppStats_.clear();
    ServiceLog::Debug("Synchronized app stats with database; rowCount={}", rows.size());
  }
  if (!counters.zones.empty()) {
    database.UpsertQuotaCounters(counters.zones);
    quota_.MarkZonesWritten();
    ServiceLog::Debug("Synchronized quota counters with database; rowCount={}", counters.zones.size());
  }
  if (!counters.identities.empty()) {
    database.UpdateAppQuotaCounters(counters.identities);
    quota_.MarkIdentitiesWritten();
    ServiceLog::Debug("Synchronized app quota counters with database; rowCount={}", counters.identities.size());
  }
}

std::size_t TrafficStatistics::SyncCnnStats(std::int64_t now, std::int32_t intervalMinutes, AppDb& database) {
  const std::int64_t cutoff = CurrentBucketStart(now, intervalMinutes);
  const std::vector<CnnStatsRow> rows = tracker_.CollectCompletedRows(cutoff, now, intervalMinutes);
  if (!rows.empty()) database.InsertCnnStats(rows);
  tracker_.Prune(cutoff);
  if (!rows.empty()) {
    ServiceLog::Info("Synchronized CNN stats with database; rowCount={} trackedCnns={}", rows.size(),
                     tracker_.ConnectionCount());
  }
  return rows.size();
}

std::size_t TrafficStatistics::FlushPendingCnnStats(std::int64_t now, std::int32_t intervalMinutes,
                                                    std::string_view reason, AppDb& database) {
  constexpr std::int64_t kEverything = std::numeric_limits<std::int64_t>::max();
  tracker_.CloseAll(now);
  const std::vector<CnnStatsRow> rows = tracker_.CollectCompletedRows(kEverything, now, intervalMinutes);
  if (!rows.empty()) database.InsertCnnStats(rows);
  tracker_.Prune(kEverything);
  ServiceLog::Info("Flushed all pending CNN stats; reason={} rowCount={} trackedCnns={}", reason, rows.size(),
                   tracker_.ConnectionCount());
  return rows.size();
}

}  // namespace quill
