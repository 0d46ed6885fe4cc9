// "stats.get_cnn_identity_report": every connection identity of one
// application, user, address, port or protocol in a period, a sorted page
// at a time from the one cached report.
#include "requests/statistics_requests.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "common/elapsed_time.h"
#include "common/json_text.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "statistics/cnn_breakdown_json.h"
#include "statistics/cnn_identity_accumulator.h"
#include "statistics/cnn_identity_query.h"
#include "statistics/cnn_identity_rows_json.h"
#include "statistics/cnn_identity_sets.h"
#include "statistics/cnn_report_cache.h"
#include "statistics/report_zone.h"

namespace quill {
namespace {

void AddStoredRow(const CnnStatsReportRow& row, void* context) {
  static_cast<CnnIdentityAccumulator*>(context)->Add(ViewOf(row));
}

AppIdentityMembers FirstMembersOf(AppDb& database, const CnnIdentityAccumulator& accumulator) {
  AppIdentityMembers members;
  for (const std::int64_t id : SortedPositiveIds(accumulator)) {
    std::vector<AppMetadataRecord> found = database.GetAppIdentityMembers(id);
    if (!found.empty()) members.emplace(id, std::move(found.front()));
  }
  return members;
}

// The cached identity report of the zone (none: both), period and filter
// over the stored rows and `trackerRows`, or a new one built and cached.
// Throws database errors; the cache is then left as it was.
std::shared_ptr<const CnnIdentityReport> BuildCnnIdentityReport(ServiceRuntime& runtime,
                                                                      std::optional<std::int32_t> zone,
                                                                      const StatsPeriod& period,
                                                                      const CnnIdentityFilter& filter,
                                                                      const std::vector<CnnStatsRow>& trackerRows) {
  CnnReportCache& cache = runtime.CnnReports();
  const std::string filterKey = filter.ToKey();
  if (auto cached = cache.FindIdentity(zone, period.start, period.endExclusive, filterKey)) return cached;
  const std::uint64_t generation = cache.Generation();
  const auto start = SteadyNow();
  CnnIdentityAccumulator accumulator(filter);
  const CnnReportScanTiming timing = runtime.Database().ForEachCnnStatsReportRow(
      zone, period.start, period.endExclusive, &AddStoredRow, &accumulator);
  for (const CnnStatsRow& row : trackerRows) accumulator.Add(ViewOf(row));

  const CnnIdentityReportCounters counters{timing.rowCount + static_cast<std::int64_t>(trackerRows.size()),
                                           timing.queryMilliseconds, timing.callbackMilliseconds};
  AppIdentityMembers members = FirstMembersOf(runtime.Database(), accumulator);
  AccountNamesBySid userNames = runtime.ResolveUserNames(SortedNonEmptyStrings(accumulator), false).names;
  AddressNames addressNames = runtime.Database().GetIpMetadataForAddresses(CollectReportRemoteAddresses(accumulator));
  auto built = std::make_shared<const CnnIdentityReport>(BuildCnnIdentityReportRows(
      accumulator, zone, period.start, period.endExclusive, counters, members, userNames, addressNames));
  cache.StoreIdentity(built, generation);

  ServiceLog::Info(
      "Built CNN identity report; start={} end={} zone={} filter={} sourceRows={} groupedRows={} dbQueryMs={} "
      "aggregationMs={} totalMs={}",
      built->periodStart, built->periodEndExclusive, zone ? fmt::format("{}", *zone) : std::string("all"), filterKey,
      built->counters.sourceRows, built->rows.size(), built->counters.dbQueryMs, built->counters.aggregationMs,
      ElapsedMs(start));
  return built;
}

}  // namespace

std::string HandleStatsGetCnnIdentityReport(ServiceRuntime& runtime, RuntimeStatistics& statistics,
                                            std::string_view json) {
  const std::int64_t now = SystemClockNow();
  const CnnIdentityQuery query = ParseCnnIdentityQuery(json, now);
  statistics.RefreshCnnStatsIfDue(runtime, now);
  const std::vector<CnnStatsRow> trackerRows =
      statistics.CollectTrackerRows(runtime, query.zone, query.period, now);

  const std::shared_ptr<const CnnIdentityReport> shared =
      BuildCnnIdentityReport(runtime, query.zone, query.period, query.filter, trackerRows);
  const CnnIdentityReport& report = *shared;
  const auto start = SteadyNow();
  const std::string rows = CnnIdentityRowsToJson(report, query.sortBy, query.direction, query.offset, query.limit,
                                                 SystemClockToUnixSeconds(now));
  const std::int64_t serializationMs = ElapsedMs(start);
  const std::size_t totalCount = report.rows.size();
  ServiceLog::Info(
      "Serialized CNN identity report; filter={} sortBy={} sortDirection={} offset={} limit={} rows={} "
      "totalCount={} serializationMs={}",
      report.filterKey, query.sortBy, SortDirectionText(query.direction), query.offset, query.limit,
      CnnBreakdownPageSize(totalCount, query.offset, query.limit), totalCount, serializationMs);
  return fmt::format(
      "{{\"period\":\"{}\",\"periodStart\":{},\"periodEndExclusive\":{},\"zone\":\"{}\",\"filter\":{},"
      "\"totalCount\":{},\"rows\":[{}]}}",
      EscapeJsonString(query.period.name), query.period.start, query.period.endExclusive,
      ReportZoneText(query.zone), CnnIdentityFilterToJson(query.filter), totalCount, rows);
}

}  // namespace quill
