// The traffic statistics slot: the stats worker, the sweeps that turn the
// driver's byte deltas into stored statistics and quota counters, the
// shutdown flush, the identity promotions and the overview request. Its
// state is guarded by the runtime's statistics lock.
//
// Files: runtime_statistics.cc (sweeps, flushes, the request switch),
// stats_worker.cc (the worker's minute loop and its failure handling),
// security_snapshot_request.cc (the security overview),
// realtime_snapshot_request.cc (the realtime snapshot and the reset),
// traffic_chart_requests.cc (the traffic frames and the chart switch),
// cnn_breakdown_request.cc (the connection breakdown and its report),
// cnn_identity_report_request.cc (the connection identity report),
// traffic_stats_request.cc (the traffic statistics of a period).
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
  StatisticsReply HandleRequest(ServiceRuntime& runtime, StatisticsRequest request, std::string_view json) override;
  void SwitchConnectionHistory(ServiceRuntime& runtime, bool enabled) override;

  // The full statistics sweep at `now` (system clock); takes the
  // statistics lock. Throws what a step throws, with everything taken from
  // the driver folded in first.
  void SyncAppStats(ServiceRuntime& runtime, std::int64_t now);

 private:
  struct Settings {
    std::int32_t intervalMinutes = 0;
    bool cnnStatsEnabled = false;
  };
  static Settings ReadSettings(ServiceRuntime& runtime);

  struct SweepOutcome {
    std::size_t appCount = 0;     // deltas the snapshot held
    std::size_t newAppCount = 0;  // applications registered
    std::vector<DriverAppIdentity> known;  // the device's applications
  };
  // The sweep's steps: the driver's deltas taken, folded in and written.
  // The caller holds the statistics lock and read `settings` under it.
  SweepOutcome SweepLocked(ServiceRuntime& runtime, std::int64_t now, const Settings& settings);

  // One minute of the worker: the sweep on minutes that are a multiple of
  // the interval, else the connection refresh when connection history is on.
  void RunMinute(ServiceRuntime& runtime, std::int64_t now);
  // The driver's current totals and a copy of the quota counters; takes the
  // statistics lock.
  OverviewTrafficState CollectOverviewTraffic(ServiceRuntime& runtime);

  // The requests, one file each (see above).
  std::string HandleOverviewGetSecuritySnapshot(ServiceRuntime& runtime);
  std::vector<std::uint8_t> HandleRealtimeSnapshot(ServiceRuntime& runtime, std::string_view json);
  void HandleRealtimeReset(ServiceRuntime& runtime);
  std::vector<std::uint8_t> HandleOverviewGetTrafficSnapshot(ServiceRuntime& runtime, std::string_view json);
  std::vector<std::uint8_t> HandleRealtimeChart(ServiceRuntime& runtime, std::string_view json);
  std::string HandleRealtimeChartSettings(ServiceRuntime& runtime, std::string_view json, bool isSet);
  std::string HandleStatsGetTrafficStats(ServiceRuntime& runtime, std::string_view json);
  // The traffic statistics request's part under the statistics lock.
  struct TrafficStatsAnswer;
  TrafficStatsAnswer CollectTrafficStats(ServiceRuntime& runtime, std::string_view json);
  std::string HandleStatsGetCnnBreakdown(ServiceRuntime& runtime, std::string_view json);
  std::string HandleStatsGetCnnIdentityReport(ServiceRuntime& runtime, std::string_view json);
  // Caller holds the statistics lock. Drops the cached connection reports.
  void RefreshCnnStats(ServiceRuntime& runtime, std::int64_t now, std::int32_t intervalMinutes);
  // RefreshCnnStats at most once a second, only with the device open and
  // connection history on; takes the statistics lock.
  void RefreshCnnStatsIfDue(ServiceRuntime& runtime, std::int64_t now);
  // The tracker's unwritten rows of the period and zone; takes the
  // statistics lock.
  std::vector<CnnStatsRow> CollectTrackerRows(ServiceRuntime& runtime, std::optional<std::int32_t> zone,
                                              const StatsPeriod& period, std::int64_t now);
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
