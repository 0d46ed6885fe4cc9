// "stats.get_cnn_breakdown": where the traffic of a period went, by remote
// address, remote port, local port, protocol or user, a page at a time from
// the one cached report.
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/elapsed_time.h"
#include "common/json_text.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "host/cnn_breakdown_build.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "statistics/cnn_breakdown_json.h"
#include "statistics/cnn_breakdown_query.h"
#include "statistics/live_cnn_rows.h"

namespace quill {
namespace {

constexpr std::chrono::seconds kRefreshSpacing{1};

std::chrono::steady_clock::time_point SteadyNow() { return platform::ClockSource::Current().SteadyNow(); }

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

std::string RuntimeStatistics::HandleStatsGetCnnBreakdown(ServiceRuntime& runtime, std::string_view json) {
  const std::int64_t now = SystemClockNow();
  const CnnBreakdownQuery query = ParseCnnBreakdownQuery(json, now);
  RefreshCnnStatsIfDue(runtime, now);
  const std::vector<CnnStatsRow> trackerRows = CollectTrackerRows(runtime, query.zone, query.period, now);

  const std::shared_ptr<const CnnStatsReport> report =
      FindOrBuildCnnStatsReport(runtime, query.zone, query.period, trackerRows, query.filter);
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
