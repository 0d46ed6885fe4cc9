// "stats.get_cnn_breakdown": where the traffic of a period went, by remote
// address, remote port, local port, protocol or user, a page at a time from
// the one cached report.
#include "requests/statistics_requests.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/elapsed_time.h"
#include "common/json_text.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "requests/stats_cnn_breakdown_build.h"
#include "statistics/cnn_breakdown_json.h"
#include "statistics/cnn_breakdown_query.h"

namespace quill {

std::string HandleStatsGetCnnBreakdown(ServiceRuntime& runtime, RuntimeStatistics& statistics,
                                       std::string_view json) {
  const std::int64_t now = SystemClockNow();
  const CnnBreakdownQuery query = ParseCnnBreakdownQuery(json, now);
  statistics.RefreshCnnStatsIfDue(runtime, now);
  const std::vector<CnnStatsRow> trackerRows =
      statistics.CollectTrackerRows(runtime, query.zone, query.period, now);

  const std::shared_ptr<const CnnStatsReport> report =
      BuildCnnStatsReport(runtime, query.zone, query.period, trackerRows, query.filter);
  const std::vector<CnnBreakdownRow>& list = SelectBreakdownRows(*report, query.breakdown, query.mode);
  const std::size_t totalCount = list.size();
  const auto start = SteadyNow();
  const std::string rows = CnnBreakdownRowsToJson(list, query.offset, query.limit);
  const std::int64_t serializationMs = ElapsedMs(start);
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
