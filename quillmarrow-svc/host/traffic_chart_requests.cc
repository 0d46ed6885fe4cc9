// "overview.get_traffic_snapshot", "realtime.chart" and the connection-chart
// switch: per-second traffic as traffic frames.
#include <stdexcept>

#include "host/runtime_statistics.h"

namespace quill {

std::vector<std::uint8_t> RuntimeStatistics::HandleOverviewGetTrafficSnapshot(ServiceRuntime&, std::string_view) {
  throw std::runtime_error("Traffic snapshot is unavailable.");
}

std::vector<std::uint8_t> RuntimeStatistics::HandleRealtimeChart(ServiceRuntime&, std::string_view) {
  throw std::runtime_error("Realtime chart is unavailable.");
}

std::string RuntimeStatistics::HandleRealtimeChartSettings(ServiceRuntime&, std::string_view, bool) {
  throw std::runtime_error("Chart settings are unavailable.");
}

}  // namespace quill
