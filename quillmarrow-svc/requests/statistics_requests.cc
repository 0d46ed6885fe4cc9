#include "requests/statistics_requests.h"

#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "statistics/overview_snapshot_reply.h"

namespace quill {

std::string HandleOverviewGetSnapshot(ServiceRuntime& runtime, RuntimeStatistics& statistics) {
  const OverviewTrafficState state = statistics.CollectOverviewTraffic(runtime);
  const std::int64_t fileTime = platform::ClockSource::Current().SystemTimeAsFileTime();
  return OverviewSnapshotJson(state, fileTime, platform::FileTimeToUnixSeconds(fileTime));
}

std::optional<StatisticsReply> ServeStatisticsRequest(ServiceRuntime& runtime, StatisticsRequest request,
                                                      std::string_view json) {
  RuntimeStatistics* statistics = runtime.Statistics();
  if (statistics == nullptr) return std::nullopt;
  switch (request) {
    case StatisticsRequest::OverviewGetSnapshot:
      return StatisticsReply{HandleOverviewGetSnapshot(runtime, *statistics), {}};
    case StatisticsRequest::OverviewGetSecuritySnapshot:
      return StatisticsReply{HandleOverviewGetSecuritySnapshot(runtime, *statistics), {}};
    case StatisticsRequest::OverviewGetTrafficSnapshot:
      return StatisticsReply{{}, HandleOverviewGetTrafficSnapshot(runtime, *statistics, json)};
    case StatisticsRequest::RealtimeSnapshot:
      return StatisticsReply{{}, HandleRealtimeSnapshot(runtime, json)};
    case StatisticsRequest::RealtimeReset:
      HandleRealtimeReset(runtime);
      return StatisticsReply{};
    case StatisticsRequest::RealtimeChart:
      return StatisticsReply{{}, HandleRealtimeChart(runtime, json)};
    case StatisticsRequest::RealtimeGetChartSettings:
      return StatisticsReply{HandleRealtimeChartSettings(runtime, json, false), {}};
    case StatisticsRequest::RealtimeSetChartSettings:
      return StatisticsReply{HandleRealtimeChartSettings(runtime, json, true), {}};
    case StatisticsRequest::StatsGetTrafficStats:
      return StatisticsReply{HandleStatsGetTrafficStats(runtime, *statistics, json), {}};
    case StatisticsRequest::StatsGetCnnBreakdown:
      return StatisticsReply{HandleStatsGetCnnBreakdown(runtime, *statistics, json), {}};
    case StatisticsRequest::StatsGetCnnIdentityReport:
      return StatisticsReply{HandleStatsGetCnnIdentityReport(runtime, *statistics, json), {}};
  }
  return StatisticsReply{};
}

}  // namespace quill
