#include "host/runtime_statistics.h"

#include <chrono>
#include <mutex>

#include "common/elapsed_time.h"
#include "common/first_failure.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "quilldrv/control_interface.h"
#include "statistics/live_cnn_rows.h"
#include "statistics/peer_addresses.h"
#include "traffic/node_snapshot_header.h"

namespace quill {
namespace {

constexpr std::uint32_t kHeaderOnly = 0x1;
constexpr std::uint8_t kTakeDeltas = 1;
constexpr std::chrono::seconds kRefreshSpacing{1};

// What a node snapshot with takeDeltas yields, before anything is stored.
struct TakenSnapshot {
  std::vector<std::uint8_t> bytes;
  std::vector<DriverAppIdentity> newApps;
  std::vector<DriverAppIdentity> known;
};

// The deltas are taken from the driver here: the new applications are
// registered when the database lets them, and the known ones read either
// way, so that the bytes are folded in before any failure is rethrown.
TakenSnapshot TakeSnapshot(ServiceRuntime& runtime, std::uint32_t sections, FirstFailure& failure) {
  TakenSnapshot taken;
  taken.bytes = runtime.Device().GetNodeData(sections, kTakeDeltas);
  failure.Run([&] { taken.newApps = runtime.FlushNewDriverApps(); });
  taken.known = runtime.Device().GetKnownApps();
  return taken;
}

}  // namespace

RuntimeStatistics::Settings RuntimeStatistics::ReadSettings(ServiceRuntime& runtime) {
  std::lock_guard settings(runtime.SettingsMutex());
  const ServiceConfig& config = runtime.ConfigLocked();
  return {config.statsUpdateIntervalMinutes, config.cnnStatsEnabled};
}

QuotaUsageSummary RuntimeStatistics::InitializeQuota(ServiceRuntime& runtime, std::int64_t now) {
  const TopQuotaSettings& quotas = runtime.ConfigLocked().topQuotas;
  QuotaCounters& quota = statistics_.Quota();
  AppDb& database = runtime.Database();
  quota.InitZone(0, quotas.localNetwork, now, database);
  quota.InitZone(1, quotas.internet, now, database);
  quota.LoadAppQuotaUsage(0, false, false, now, database);
  quota.LoadAppQuotaUsage(1, false, false, now, database);
  return {quota.Zone(0).inboundBytes, quota.Zone(0).outboundBytes, quota.Zone(1).inboundBytes,
          quota.Zone(1).outboundBytes};
}

void RuntimeStatistics::RunMinute(ServiceRuntime& runtime, std::int64_t now) {
  const auto minute = static_cast<std::uint32_t>(now / kSystemClockUnitsPerMinute);
  const Settings settings = ReadSettings(runtime);
  if (settings.intervalMinutes > 0 && minute % static_cast<std::uint32_t>(settings.intervalMinutes) == 0) {
    SyncAppStats(runtime, now);
    return;
  }
  std::lock_guard lock(runtime.StatisticsMutex());
  const Settings current = ReadSettings(runtime);
  if (current.cnnStatsEnabled) RefreshCnnStats(runtime, now, current.intervalMinutes);
}

void RuntimeStatistics::SyncAppStats(ServiceRuntime& runtime, std::int64_t now) {
  std::lock_guard lock(runtime.StatisticsMutex());
  const Settings settings = ReadSettings(runtime);
  const SweepOutcome outcome = SweepLocked(runtime, now, settings);
  ServiceLog::Info("Synchronized app stats with database; appCount={} newApps={} cnnStatsEnabled={} trackedCnns={}",
                   outcome.appCount, outcome.newAppCount, settings.cnnStatsEnabled,
                   statistics_.Tracker().ConnectionCount());
}

RuntimeStatistics::SweepOutcome RuntimeStatistics::SweepLocked(ServiceRuntime& runtime, std::int64_t now,
                                                               const Settings& settings) {
  const std::int32_t interval = settings.intervalMinutes;
  AppDb& database = runtime.Database();
  FirstFailure failure;
  TakenSnapshot taken = TakeSnapshot(
      runtime, settings.cnnStatsEnabled ? QUILL_SECTION_APPS | QUILL_SECTION_FLOWS | QUILL_SECTION_IDENTITIES
                                        : QUILL_SECTION_APPS | QUILL_SECTION_IDENTITIES,
      failure);
  std::size_t appCount = 0;
  failure.Run([&] { appCount = statistics_.AccumulateAppStats(taken.bytes, taken.known, now, interval, database); });
  if (settings.cnnStatsEnabled) {
    statistics_.Tracker().Update(taken.bytes, taken.known, now, interval);
    runtime.InvalidateCnnReports();
  }
  failure.Run([&] { statistics_.SyncQuotaCounters(now, database); });
  if (settings.cnnStatsEnabled) {
    failure.Run([&] { statistics_.SyncCnnStats(now, interval, database); });
    serviceContacts_.Invalidate();
    runtime.InvalidateCnnReports();
    lastCnnRefresh_ = platform::ClockSource::Current().SteadyNow();
  }
  failure.RethrowIfAny();
  return SweepOutcome{appCount, taken.newApps.size(), std::move(taken.known)};
}

void RuntimeStatistics::RefreshCnnStats(ServiceRuntime& runtime, std::int64_t now, std::int32_t intervalMinutes) {
  FirstFailure failure;
  const TakenSnapshot taken = TakeSnapshot(runtime, QUILL_SECTION_FLOWS | QUILL_SECTION_IDENTITIES, failure);
  statistics_.Tracker().Update(taken.bytes, taken.known, now, intervalMinutes);
  runtime.InvalidateCnnReports();
  const std::optional<QUILL_NODE_SNAPSHOT> header = GetNodeSnapshotHeader(taken.bytes);
  ServiceLog::Debug("Refreshed CNN stats snapshot; cnnCount={} newApps={} trackedCnns={}",
                    header ? header->flowCount : 0, taken.newApps.size(), statistics_.Tracker().ConnectionCount());
  failure.RethrowIfAny();
}

void RuntimeStatistics::FlushStatsOnShutdown(ServiceRuntime& runtime) {
  if (!runtime.DeviceOpen()) return;
  std::lock_guard lock(runtime.StatisticsMutex());
  const Settings settings = ReadSettings(runtime);
  const std::int32_t interval = settings.intervalMinutes;
  const std::int64_t now = SystemClockNow();
  AppDb& database = runtime.Database();
  FirstFailure failure;
  constexpr std::uint32_t kAll = QUILL_SECTION_APPS | QUILL_SECTION_INSTANCES | QUILL_SECTION_IDENTITIES;
  const TakenSnapshot taken =
      TakeSnapshot(runtime, settings.cnnStatsEnabled ? kAll | QUILL_SECTION_FLOWS : kAll, failure);
  std::size_t appCount = 0;
  failure.Run([&] { appCount = statistics_.AccumulateAppStats(taken.bytes, taken.known, now, interval, database); });
  std::size_t cnnRows = 0;
  if (settings.cnnStatsEnabled) {
    statistics_.Tracker().Update(taken.bytes, taken.known, now, interval);
    failure.Run([&] { cnnRows = statistics_.FlushPendingCnnStats(now, interval, "shutdown", database); });
    serviceContacts_.Invalidate();
    runtime.InvalidateCnnReports();
  }
  failure.Run([&] { statistics_.SyncQuotaCounters(now, database); });
  failure.RethrowIfAny();
  ServiceLog::Info(
      "Flushed pending stats during shutdown; appCount={} newApps={} cnnStatsEnabled={} cnnRows={} trackedCnns={}",
      appCount, taken.newApps.size(), settings.cnnStatsEnabled, cnnRows, statistics_.Tracker().ConnectionCount());
}

void RuntimeStatistics::ReconcilePromotedApps(ServiceRuntime& runtime, const std::vector<std::int64_t>& appIds) {
  if (appIds.empty()) return;
  std::int64_t reconciled = 0;
  {
    std::lock_guard lock(runtime.StatisticsMutex());
    for (const AppMetadataRecord& record : runtime.Database().GetAppMetadataByIds(appIds)) {
      runtime.Device().PromoteIdentity(record.appId, record.appIdentityId);
      statistics_.Tracker().SetAppIdentity(record.appId, record.appIdentityId);
    }
    reconciled = runtime.Database().ReconcilePromotedAppStatistics();
  }
  if (reconciled > 0) runtime.InvalidateCnnReports();
  if (reconciled > 0) {
    ServiceLog::Info("Reconciled statistics after app identity promotion; identityCount={}", reconciled);
  }
}

void RuntimeStatistics::RemoveIdentityQuotaUsage(const std::vector<std::int64_t>& appIdentityIds) {
  statistics_.Quota().RemoveIdentities(appIdentityIds);
}

void RuntimeStatistics::SwitchConnectionHistory(ServiceRuntime& runtime, bool enabled) {
  const std::int32_t interval = runtime.ConfigLocked().statsUpdateIntervalMinutes;
  const std::int64_t now = SystemClockNow();
  if (runtime.DeviceOpen()) {
    FirstFailure failure;
    const TakenSnapshot taken = TakeSnapshot(runtime, QUILL_SECTION_FLOWS | QUILL_SECTION_IDENTITIES, failure);
    runtime.EnqueueReverseLookups(CollectPeerAddresses(taken.bytes));
    if (!enabled) {
      statistics_.Tracker().Update(taken.bytes, taken.known, now, interval);
      runtime.InvalidateCnnReports();
    }
    failure.RethrowIfAny();
  }
  if (!enabled) {
    statistics_.FlushPendingCnnStats(now, interval, "settingsDisable", runtime.Database());
    serviceContacts_.Invalidate();
    runtime.InvalidateCnnReports();
  }
}

OverviewTrafficState RuntimeStatistics::CollectOverviewTraffic(ServiceRuntime& runtime) {
  std::lock_guard lock(runtime.StatisticsMutex());
  OverviewTrafficState state;
  if (runtime.DeviceOpen()) {
    const std::vector<std::uint8_t> bytes = runtime.Device().GetNodeData(kHeaderOnly, 0);
    if (const std::optional<QUILL_NODE_SNAPSHOT> header = GetNodeSnapshotHeader(bytes)) {
      state.localTotals = header->localTotals;
      state.internetTotals = header->internetTotals;
    }
  }
  state.zones[0] = statistics_.Quota().Record(0);
  state.zones[1] = statistics_.Quota().Record(1);
  return state;
}

void RuntimeStatistics::RefreshCnnStatsIfDue(ServiceRuntime& runtime, std::int64_t now) {
  if (!runtime.DeviceOpen()) return;
  std::lock_guard lock(runtime.StatisticsMutex());
  const Settings settings = ReadSettings(runtime);
  if (!settings.cnnStatsEnabled) return;
  const auto steady = SteadyNow();
  if (lastCnnRefresh_ && steady - *lastCnnRefresh_ < kRefreshSpacing) return;
  RefreshCnnStats(runtime, now, settings.intervalMinutes);
  lastCnnRefresh_ = steady;
}

std::vector<CnnStatsRow> RuntimeStatistics::CollectTrackerRows(ServiceRuntime& runtime,
                                                               std::optional<std::int32_t> zone,
                                                               const StatsPeriod& period, std::int64_t now) {
  std::lock_guard lock(runtime.StatisticsMutex());
  const Settings settings = ReadSettings(runtime);
  return CollectLiveCnnRows(statistics_.Tracker(), zone, period.start, period.endExclusive, now,
                            settings.intervalMinutes);
}

}  // namespace quill
