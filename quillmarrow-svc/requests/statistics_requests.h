// The UI requests of the traffic statistics: the overview, the realtime
// snapshot and chart, the traffic statistics and the connection reports,
// each served over the runtime's statistics slot. One file per family
// ("overview.get_snapshot" in statistics_requests.cc):
// overview_security_snapshot.cc, realtime_snapshot_request.cc,
// realtime_chart_requests.cc, stats_traffic_request.cc,
// stats_cnn_breakdown_request.cc, stats_cnn_identity_report_request.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/raw_payload.h"

namespace quill {

class RuntimeStatistics;
class ServiceRuntime;

// The statistics' UI requests.
enum class StatisticsRequest {
  OverviewGetSnapshot,          // "overview.get_snapshot"
  OverviewGetSecuritySnapshot,  // "overview.get_security_snapshot"
  OverviewGetTrafficSnapshot,   // "overview.get_traffic_snapshot"
  RealtimeSnapshot,             // "realtime.snapshot"
  RealtimeReset,                // "realtime.reset"
  RealtimeChart,                // "realtime.chart"
  RealtimeGetChartSettings,     // "realtime.get_chart_settings"
  RealtimeSetChartSettings,     // "realtime.set_chart_settings"
  StatsGetTrafficStats,         // "stats.get_traffic_stats"
  StatsGetCnnBreakdown,         // "stats.get_cnn_breakdown"
  StatsGetCnnIdentityReport,    // "stats.get_cnn_identity_report"
};

// A statistics request's successful reply: JSON text, or binary data in the
// raw payload with an empty message.
struct StatisticsReply {
  std::string message;
  RawPayload rawPayload;
};

// The reply for the request's JSON parameters; nothing when the runtime has
// no statistics slot that serves requests. A failure throws the text the
// failed reply carries. On a session's reader thread.
std::optional<StatisticsReply> ServeStatisticsRequest(ServiceRuntime& runtime, StatisticsRequest request,
                                                      std::string_view json);

// The requests, each over the slot's statistics.
std::string HandleOverviewGetSnapshot(ServiceRuntime& runtime, RuntimeStatistics& statistics);
std::string HandleOverviewGetSecuritySnapshot(ServiceRuntime& runtime, RuntimeStatistics& statistics);
RawPayload HandleRealtimeSnapshot(ServiceRuntime& runtime, std::string_view json);
void HandleRealtimeReset(ServiceRuntime& runtime);
std::vector<std::uint8_t> HandleOverviewGetTrafficSnapshot(ServiceRuntime& runtime, RuntimeStatistics& statistics,
                                                           std::string_view json);
std::vector<std::uint8_t> HandleRealtimeChart(ServiceRuntime& runtime, std::string_view json);
std::string HandleRealtimeChartSettings(ServiceRuntime& runtime, std::string_view json, bool isSet);
std::string HandleStatsGetTrafficStats(ServiceRuntime& runtime, RuntimeStatistics& statistics,
                                       std::string_view json);
std::string HandleStatsGetCnnBreakdown(ServiceRuntime& runtime, RuntimeStatistics& statistics,
                                       std::string_view json);
std::string HandleStatsGetCnnIdentityReport(ServiceRuntime& runtime, RuntimeStatistics& statistics,
                                            std::string_view json);

}  // namespace quill
