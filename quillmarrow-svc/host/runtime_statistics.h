// The traffic statistics slot: the stats worker, the sweeps that turn the
// driver's byte deltas into stored statistics and quota counters, the
// shutdown flush and the identity promotions. Its state is guarded by the
// runtime's statistics lock. The UI's statistics requests
// (requests/statistics_requests.h) read it through the steps below.
//
// Files: runtime_statistics.cc (sweeps, flushes, the steps of the requests),
// stats_worker.cc (the worker's minute loop and its failure handling).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime_components.h"
#include "statistics/cnn_identity_filter.h"
#include "statistics/cnn_identity_report.h"
#include "statistics/cnn_stats_report.h"
#include "statistics/overview_traffic_state.h"
#include "statistics/service_contact_cache.h"
#include "statistics/stats_period.h"
#include "statistics/traffic_statistics.h"

namespace quill {

struct StatisticsTiming {
  // The longest single wait of the worker before it looks at the clock
  // again; tests that move a manual clock shorten it.
  std::uint32_t longestWaitMs = 4'294'967'294u;
};

class RuntimeStatistics final : public StatisticsComponent {
 public:
  explicit RuntimeStatistics(StatisticsTiming timing = {}) : timing_(timing) {}

  QuotaUsageSummary InitializeQuota(ServiceRuntime& runtime, std::int64_t now) override;
  void StatsLoop(ServiceRuntime& runtime) override;
  void FlushStatsOnShutdown(ServiceRuntime& runtime) override;
  void ReconcilePromotedApps(ServiceRuntime& runtime, const std::vector<std::int64_t>& appIds) override;
  void RemoveIdentityQuotaUsage(const std::vector<std::int64_t>& appIdentityIds) override;
  void SwitchConnectionHistory(ServiceRuntime& runtime, bool enabled) override;
  RuntimeStatistics* Statistics() override { return this; }

  // The full statistics sweep at `now` (system clock); takes the
  // statistics lock. Throws what a step throws, with everything taken from
  // the driver folded in first.
  void SyncAppStats(ServiceRuntime& runtime, std::int64_t now);

  // --- the steps of the statistics requests ---
  struct Settings {
    std::int32_t intervalMinutes = 0;
    bool cnnStatsEnabled = false;
  };
  // The caller holds the settings lock or none.
  static Settings ReadSettings(ServiceRuntime& runtime);

  struct SweepOutcome {
    std::size_t appCount = 0;     // deltas the snapshot held
    std::size_t newAppCount = 0;  // applications registered
    std::vector<DriverAppIdentity> known;  // the device's applications
  };
  // The sweep's steps: the driver's deltas taken, folded in and written.
  // The caller holds the statistics lock and read `settings` under it.
  SweepOutcome SweepLocked(ServiceRuntime& runtime, std::int64_t now, const Settings& settings);

  // The driver's current totals and a copy of the quota counters; takes the
  // statistics lock.
  OverviewTrafficState CollectOverviewTraffic(ServiceRuntime& runtime);
  // RefreshCnnStats at most once a second, only with the device open and
  // connection history on; takes the statistics lock.
  void RefreshCnnStatsIfDue(ServiceRuntime& runtime, std::int64_t now);
  // The tracker's unwritten rows of the period and zone; takes the
  // statistics lock.
  std::vector<CnnStatsRow> CollectTrackerRows(ServiceRuntime& runtime, std::optional<std::int32_t> zone,
                                              const StatsPeriod& period, std::int64_t now);
  // The statistics and their connection tracker; the caller holds the
  // statistics lock.
  TrafficStatistics& TrafficLocked() { return statistics_; }
  // The cached service contacts (own lock).
  ServiceContactCache& ServiceContacts() { return serviceContacts_; }

 private:
  // One minute of the worker: the sweep on minutes that are a multiple of
  // the interval, else the connection refresh when connection history is on.
  void RunMinute(ServiceRuntime& runtime, std::int64_t now);
  // Caller holds the statistics lock. Drops the cached connection reports.
  void RefreshCnnStats(ServiceRuntime& runtime, std::int64_t now, std::int32_t intervalMinutes);
  // The device inventory's minute; failures are logged.
  void RunDiscoveryDuties(ServiceRuntime& runtime, std::int64_t now) noexcept;
  // Waits for the next whole minute; false once the stop was requested.
  bool WaitForNextMinute(ServiceRuntime& runtime);
  void RunMinuteLogged(ServiceRuntime& runtime, std::int64_t now) noexcept;

  const StatisticsTiming timing_;
  TrafficStatistics statistics_;  // statistics lock
  // The platform's steady time of the last fold of the driver's flows into
  // the tracker; none before the first.
  std::optional<std::chrono::steady_clock::time_point> lastCnnRefresh_;  // statistics lock
  std::uint64_t failedMinutes_ = 0;  // worker thread only
  ServiceContactCache serviceContacts_;  // own lock; invalidated by connection writes
};

}  // namespace quill
