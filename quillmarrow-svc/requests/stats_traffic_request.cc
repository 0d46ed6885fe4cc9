// "stats.get_traffic_stats": the traffic of one period, in total, per chart
// bucket and per application, with the group sizes of the connection
// breakdown. Without a filter it reads the application statistics, with one
// the connection statistics; either way the driver's deltas are folded in
// first, so the answer counts traffic up to the moment of asking.
#include "requests/statistics_requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "requests/stats_cnn_breakdown_build.h"
#include "statistics/live_cnn_rows.h"
#include "statistics/traffic_stats_accumulator.h"
#include "statistics/traffic_stats_json.h"
#include "statistics/traffic_stats_query.h"

namespace quill {
namespace {

// The scan's callback context: rows the filter accepts are summed, and fed
// to the breakdown too when it is built from the same read.
struct TrafficScan {
  TrafficStatsAccumulator& accumulator;
  const CnnIdentityFilter& filter;
  CnnBreakdownBuild* breakdown;

  static void AddStoredRow(const CnnStatsReportRow& row, void* context) {
    auto& scan = *static_cast<TrafficScan*>(context);
    const CnnStatsRowView view = ViewOf(row);
    if (!scan.filter.Matches(view)) return;
    scan.accumulator.Add(view);
    if (scan.breakdown != nullptr) scan.breakdown->AddMatchedRow(view);
  }
};

// Each registered identity's driver path; of several applications of one
// identity the one with the highest driver id names it.
AppLabelMap LabelsOf(std::vector<DriverAppIdentity> known) {
  std::sort(known.begin(), known.end(),
            [](const DriverAppIdentity& a, const DriverAppIdentity& b) { return a.appId < b.appId; });
  AppLabelMap labels;
  for (const DriverAppIdentity& app : known) {
    if (app.appIdentityDbId <= 0) continue;
    labels[app.appIdentityDbId] = app.dosPath.empty() ? app.devicePath : app.dosPath;
  }
  return labels;
}

// The filtered report's sums; `breakdown`, when given, sums the same rows.
TrafficStatsSources FilteredSources(AppDb& database, const TrafficStatsQuery& query,
                                    const std::vector<CnnStatsRow>& trackerRows, CnnBreakdownBuild* breakdown) {
  TrafficStatsAccumulator accumulator(query.period);
  TrafficScan scan{accumulator, *query.filter, breakdown};
  const CnnReportScanTiming timing = database.ForEachCnnStatsReportRow(
      query.zone, query.period.start, query.period.endExclusive, &TrafficScan::AddStoredRow, &scan);
  accumulator.AddTrackerRows(trackerRows, query.filter);
  if (breakdown != nullptr) {
    breakdown->SetStoredRowTiming(timing);
    breakdown->AddTrackerRows(trackerRows);
  }
  TrafficStatsResult result = accumulator.TakeResult();
  return TrafficStatsSources{
      TrafficTotals{result.receivedBytes, result.sentBytes}, std::move(result.buckets), std::move(result.apps), {}};
}

TrafficStatsSources StoredSources(AppDb& database, const TrafficStatsQuery& query, std::vector<AppStatsRow> pending) {
  const StatsPeriod& period = query.period;
  TrafficStatsSources sources;
  for (AppStatsUsageRow& row : database.GetAppStatsUsageRows(query.zone, period.start, period.endExclusive)) {
    std::u16string label = row.app.path;
    sources.apps.push_back(
        AppTrafficUsage{row.appIdentityId, std::move(label), std::move(row.app), row.inboundBytes, row.outboundBytes});
  }
  for (const AppStatsBucket& bucket : database.GetAppStatsBuckets(query.zone, period.start, period.endExclusive,
                                                                   period.bucketSeconds, period.bucketMode)) {
    sources.buckets.push_back(TrafficBucket{bucket.bucketStart, bucket.inboundBytes, bucket.outboundBytes});
  }
  sources.totals = database.GetAppStatsZoneUsage(query.zone, period.start, period.endExclusive);
  sources.pending = std::move(pending);
  return sources;
}

// The first member of each identity above 0 that has members.
AppMemberMap MembersOf(AppDb& database, std::vector<std::int64_t> ids) {
  std::erase_if(ids, [](std::int64_t id) { return id <= 0; });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  AppMemberMap members;
  for (const std::int64_t id : ids) {
    std::vector<AppMetadataRecord> records = database.GetAppIdentityMembers(id);
    if (!records.empty()) members.emplace(id, std::move(records.front()));
  }
  return members;
}

// The identities whose metadata the report takes from their members: the
// connection rows' (which carry none), or the pending rows' (whose
// identity may have no stored row yet); stored rows bring their own.
std::vector<std::int64_t> MemberQueryIds(const TrafficStatsSources& sources, bool filtered) {
  std::vector<std::int64_t> ids;
  if (filtered) {
    for (const AppTrafficUsage& app : sources.apps) ids.push_back(app.appIdentityId);
  } else {
    for (const AppStatsRow& row : sources.pending) ids.push_back(row.appIdentityId);
  }
  return ids;
}

std::string BreakdownCountsJson(const CnnStatsReport& report) {
  return fmt::format(R"("remoteIps":{},"remotePorts":{},"localPorts":{},"protocols":{},"users":{})",
                     report.remoteIps.both.size(), report.remotePorts.both.size(), report.localPorts.both.size(),
                     report.protocols.both.size(), report.users.both.size());
}

// What the request read under the statistics lock: the cached breakdown it
// found, or in `breakdown` the breakdown's sums when the read fed them.
struct TrafficStatsAnswer {
  TrafficStatsQuery query;
  RuntimeStatistics::Settings settings;
  std::vector<CnnStatsRow> trackerRows;
  std::shared_ptr<const CnnStatsReport> cachedBreakdown;
  std::optional<CnnBreakdownBuild> breakdown;
  std::string statsJson;
};

TrafficStatsAnswer CollectTrafficStats(ServiceRuntime& runtime, RuntimeStatistics& statistics, std::string_view json) {
  // One request at a time with the sweeps: the deltas taken here are folded
  // in before anything is read.
  std::lock_guard lock(runtime.StatisticsMutex());
  const std::int64_t now = SystemClockNow();
  TrafficStatsAnswer answer;
  answer.query = ParseTrafficStatsQuery(json, now);
  TrafficStatsQuery& query = answer.query;
  AppDb& database = runtime.Database();
  if (query.period.name == "all") query.period = AllYearsPeriod(database.GetAppStatsYearRange(), now);
  const StatsPeriod& period = query.period;

  answer.settings = statistics.ReadSettings(runtime);
  std::vector<DriverAppIdentity> known;
  if (runtime.DeviceOpen()) known = statistics.SweepLocked(runtime, now, answer.settings).known;
  const AppLabelMap labels = LabelsOf(std::move(known));
  answer.trackerRows = CollectLiveCnnRows(statistics.TrafficLocked().Tracker(), query.zone, period.start,
                                          period.endExclusive, now, answer.settings.intervalMinutes);

  // Only the filtered report reads the connection rows, and its read feeds
  // the breakdown too unless that is cached; the stored application rows and
  // the pending ones answer the unfiltered one.
  TrafficStatsSources sources;
  if (query.filter) {
    answer.cachedBreakdown =
        runtime.CnnReports().Find(query.zone, period.start, period.endExclusive, query.filter->ToKey());
    if (!answer.cachedBreakdown) answer.breakdown.emplace(runtime, query.zone, period, query.filter);
    sources = FilteredSources(database, query, answer.trackerRows, answer.breakdown ? &*answer.breakdown : nullptr);
  } else {
    sources = StoredSources(database, query, statistics.TrafficLocked().PendingAppRows());
  }
  const AppMemberMap members = MembersOf(database, MemberQueryIds(sources, query.filter.has_value()));
  answer.statsJson =
      TrafficStatsToJson(query.zone, period, query.appMode, query.appLimit, std::move(sources), labels, members);
  return answer;
}

}  // namespace

std::string HandleStatsGetTrafficStats(ServiceRuntime& runtime, RuntimeStatistics& statistics,
                                       std::string_view json) {
  TrafficStatsAnswer answer = CollectTrafficStats(runtime, statistics, json);
  const TrafficStatsQuery& query = answer.query;
  const StatsPeriod& period = query.period;
  // The names of the breakdown are looked up after the statistics lock is released.
  std::shared_ptr<const CnnStatsReport> breakdown = std::move(answer.cachedBreakdown);
  if (answer.breakdown) breakdown = answer.breakdown->Finish();
  if (!breakdown) breakdown = BuildCnnStatsReport(runtime, query.zone, period, answer.trackerRows, query.filter);
  return fmt::format(
      "{{\"period\":\"{}\",\"zone\":\"{}\",\"periodStart\":{},\"periodEndExclusive\":{},\"bucketSeconds\":{},"
      "\"bucketMode\":\"{}\",\"connectionHistoryEnabled\":{},\"stats\":{},\"breakdownCounts\":{{{}}}}}",
      EscapeJsonString(period.name), EscapeJsonString(query.zoneText), period.start, period.endExclusive,
      period.bucketSeconds, EscapeJsonString(period.bucketMode), answer.settings.cnnStatsEnabled, answer.statsJson,
      BreakdownCountsJson(*breakdown));
}

}  // namespace quill
