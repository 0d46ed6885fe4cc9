// "stats.get_cnn_breakdown": where the traffic of a period went, by remote
// address, remote port, local port, protocol or user, a page at a time from
// the one cached report.
#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/elapsed_time.h"
#include "common/json_text.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "statistics/cnn_breakdown_accumulator.h"
#include "statistics/cnn_breakdown_json.h"
#include "statistics/cnn_breakdown_query.h"
#include "statistics/cnn_report_cache.h"
#include "statistics/live_cnn_rows.h"

namespace quill {
namespace {

constexpr std::chrono::seconds kRefreshSpacing{1};

std::chrono::steady_clock::time_point SteadyNow() { return platform::ClockSource::Current().SteadyNow(); }

// The scan's callback context: rows the filter accepts are summed.
struct BreakdownScan {
  CnnBreakdownAccumulator accumulator;
  const CnnIdentityFilter* filter = nullptr;

  void Add(const CnnStatsRowView& row) {
    if (filter == nullptr || filter->Matches(row)) AccumulateCnnRow(accumulator, row);
  }
  static void AddStoredRow(const CnnStatsReportRow& row, void* context) {
    static_cast<BreakdownScan*>(context)->Add(ViewOf(row));
  }
};

std::vector<std::u16string> UserSidsOf(const CnnBreakdownAccumulator& accumulator) {
  std::vector<std::u16string> sids;
  sids.reserve(accumulator.users.size());
  for (const auto& [sid, sums] : accumulator.users) sids.push_back(sid);
  return sids;
}

std::vector<IpAddressKey> RemoteAddressesOf(const CnnBreakdownAccumulator& accumulator) {
  std::vector<IpAddressKey> keys;
  keys.reserve(accumulator.remoteIps.size());
  for (const auto& [key, sums] : accumulator.remoteIps) keys.push_back(key);
  return keys;
}

}  // namespace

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

const CnnStatsReport& RuntimeStatistics::BuildCnnStatsReport(ServiceRuntime& runtime,
                                                             std::optional<std::int32_t> zone,
                                                             const StatsPeriod& period,
                                                             const std::vector<CnnStatsRow>& trackerRows,
                                                             const std::optional<CnnIdentityFilter>& filter) {
  CnnReportCache& cache = runtime.CnnReports();
  std::string filterKey = filter ? filter->ToKey() : std::string();
  if (const CnnStatsReport* cached = cache.FindLocked(zone, period.start, period.endExclusive, filterKey)) {
    return *cached;
  }
  const auto start = SteadyNow();
  BreakdownScan scan;
  scan.filter = filter ? &*filter : nullptr;
  const CnnReportScanTiming timing = runtime.Database().ForEachCnnStatsReportRow(
      zone, period.start, period.endExclusive, &BreakdownScan::AddStoredRow, &scan);
  for (const CnnStatsRow& row : trackerRows) scan.Add(ViewOf(row));

  CnnBreakdownInputs inputs;
  inputs.zone = zone;
  inputs.periodStart = period.start;
  inputs.periodEndExclusive = period.endExclusive;
  inputs.filterKey = filterKey;
  inputs.rows = timing.rowCount + static_cast<std::int64_t>(trackerRows.size());
  inputs.dbQueryMs = timing.queryMilliseconds;
  inputs.callbackMs = timing.callbackMilliseconds;
  inputs.userNames = runtime.ResolveUserNames(UserSidsOf(scan.accumulator), false).names;
  inputs.ipMetadata = runtime.Database().GetIpMetadataForAddresses(RemoteAddressesOf(scan.accumulator));
  inputs.now = SystemClockToUnixSeconds(SystemClockNow());
  const CnnStatsReport& report = cache.StoreLocked(BuildCnnBreakdown(scan.accumulator, std::move(inputs)));

  ServiceLog::Info(
      "Built CNN stats report; start={} end={} zone={} filter={} rows={} dbQueryMs={} aggregationMs={} sortMs={} "
      "totalMs={} remoteIps={} remotePorts={} localPorts={} protocols={} users={}",
      report.periodStart, report.periodEndExclusive, zone ? fmt::format("{}", *zone) : std::string("all"),
      filterKey.empty() ? std::string("none") : filterKey, report.rows, report.dbQueryMs, report.aggregationMs,
      report.sortMs, ElapsedMs(start), report.remoteIps.both.size(), report.remotePorts.both.size(),
      report.localPorts.both.size(), report.protocols.both.size(), report.users.both.size());
  return report;
}

std::string RuntimeStatistics::HandleStatsGetCnnBreakdown(ServiceRuntime& runtime, std::string_view json) {
  const std::int64_t now = SystemClockNow();
  const CnnBreakdownQuery query = ParseCnnBreakdownQuery(json, now);
  RefreshCnnStatsIfDue(runtime, now);
  const std::vector<CnnStatsRow> trackerRows = CollectTrackerRows(runtime, query.zone, query.period, now);

  std::size_t totalCount = 0;
  std::string rows;
  std::int64_t serializationMs = 0;
  {
    std::lock_guard lock(runtime.CnnReports().Mutex());
    const CnnStatsReport& report = BuildCnnStatsReport(runtime, query.zone, query.period, trackerRows, query.filter);
    const std::vector<CnnBreakdownRow>& list = SelectBreakdownRows(report, query.breakdown, query.mode);
    totalCount = list.size();
    const auto start = SteadyNow();
    rows = CnnBreakdownRowsToJson(list, query.offset, query.limit);
    serializationMs = ElapsedMs(start);
  }
  ServiceLog::Info(
      "Serialized CNN stats breakdown; breakdown={} mode={} offset={} limit={} rows={} totalCount={} "
      "serializationMs={}",
      query.breakdown, query.mode, query.offset, query.limit,
      CnnBreakdownPageSize(totalCount, query.offset, query.limit), totalCount, serializationMs);
  return fmt::format(
      "{{\"breakdown\":\"{}\",\"period\":\"{}\",\"periodStart\":{},\"periodEndExclusive\":{},\"totalCount\":{},"
      "\"rows\":[{}]}}",
      EscapeJsonString(query.breakdown), EscapeJsonString(query.period.name), query.period.start,
      query.period.endExclusive, totalCount, rows);
}

}  // namespace quill
