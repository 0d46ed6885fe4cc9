// "overview.get_traffic_snapshot", "realtime.chart" and the connection-chart
// switch: per-second traffic as traffic frames.
#include "requests/statistics_requests.h"

#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/request_json.h"
#include "host/failure_log.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "statistics/chart_range_window.h"
#include "statistics/chart_second_sums.h"
#include "statistics/chart_selection.h"
#include "statistics/current_zone_rate.h"
#include "statistics/legacy_chart_window.h"
#include "statistics/traffic_frame.h"

namespace quill {
namespace {

constexpr std::uint32_t kGlobalScope = 1;
constexpr std::uint32_t kAppScope = 2;
constexpr std::uint32_t kFlowScope = 4;

// The driver's chart clock counts seconds since 1601; 0 asks for the latest
// window. `afterUnixSecond` is not negative.
std::uint64_t DriverAfterSecond(std::int64_t afterUnixSecond) {
  // Unsigned: a second too large for the driver's clock only makes it reset the window.
  return afterUnixSecond == 0 ? 0 : static_cast<std::uint64_t>(afterUnixSecond) + kChartSecondsTo1970;
}

std::int64_t UnixMilliseconds(std::int64_t fileTime) { return (fileTime - platform::kFileTimeUnixEpoch) / 10'000; }

bool IsUnknownToDriver(const platform::HresultError& error) {
  return error.code() == platform::HresultFromWin32(platform::ERROR_NOT_FOUND);
}

// For a driver without the chart range request: the window cut from the
// whole global chart.
ChartWindow ReadLegacyGlobalChart(QuillmarrowDevice& device, std::int64_t afterSecond) {
  const std::int64_t now = platform::FileTimeToUnixSeconds(platform::ClockSource::Current().SystemTimeAsFileTime());
  return LegacyChartWindow(device.GetNodeChart(), afterSecond, now);
}

// The overview's window: the chart range, or the legacy global chart. A
// chart the driver does not hold (yet) leaves the window empty.
ChartWindow ReadOverviewWindow(ServiceRuntime& runtime, std::int64_t afterSecond) {
  if (!runtime.DeviceOpen()) return {};
  QuillmarrowDevice& device = runtime.Device();
  try {
    const ChartRange range = device.GetChartRange(kGlobalScope, DriverAfterSecond(afterSecond), 0, 0);
    if (range.available) return ParseChartRange(range.bytes);
    return ReadLegacyGlobalChart(device, afterSecond);
  } catch (const platform::HresultError& error) {
    if (IsUnknownToDriver(error) || error.code() == platform::HresultFromWin32(platform::ERROR_FILE_NOT_FOUND)) {
      return {};
    }
    throw;
  }
}

TrafficFrameRates CurrentRates(const OverviewTrafficState& state, std::int64_t now) {
  return {CurrentZoneRate(state.localTotals, 0, now), CurrentZoneRate(state.localTotals, 1, now),
          CurrentZoneRate(state.internetTotals, 0, now), CurrentZoneRate(state.internetTotals, 1, now)};
}

// The driver applications of the chart: every one of the identity for an
// application chart, else the single id 0.
std::vector<std::uint32_t> ChartAppIds(ServiceRuntime& runtime, std::uint32_t scope, std::int64_t appIdentityId) {
  if (scope != kAppScope) return {0};
  std::vector<std::uint32_t> appIds;
  for (const DriverAppIdentity& app : runtime.Device().GetKnownApps()) {
    if (app.appIdentityDbId == appIdentityId) appIds.push_back(app.appId);
  }
  return appIds;
}

// What the chart's driver replies added up to.
struct GatheredChart {
  ChartSecondSums sums;
  bool data = false;        // some reply passed
  bool fullWindow = false;  // the reader must drop what it holds
};

// Asks the driver for the chart of each id after `afterSecond`. Returns
// false, with what was gathered dropped, when a reply reset the window of
// an incremental read: the caller asks again from the start.
bool GatherChart(ServiceRuntime& runtime, std::uint32_t scope, const std::vector<std::uint32_t>& appIds,
                 std::uint64_t flowId, std::int64_t afterSecond, GatheredChart& chart) {
  chart = {};
  chart.fullWindow = afterSecond == 0;
  for (const std::uint32_t appId : appIds) {
    ChartRange range;
    try {
      range = runtime.Device().GetChartRange(scope, DriverAfterSecond(afterSecond), appId, flowId);
    } catch (const platform::HresultError& error) {
      if (IsUnknownToDriver(error)) continue;
      throw;
    }
    if (!range.available) continue;
    const ChartWindow window = ParseRealtimeChartRange(range.bytes, scope);
    chart.data = true;
    if (window.windowReset) {
      if (afterSecond != 0) return false;
      chart.fullWindow = true;
    }
    chart.sums.Add(window);
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> HandleOverviewGetTrafficSnapshot(ServiceRuntime& runtime, RuntimeStatistics& statistics,
                                                           std::string_view json) {
  const std::int64_t afterSecond = ReadJsonInt64(json, "afterBucketSecond").value_or(0);
  if (afterSecond < 0) throw std::invalid_argument("afterBucketSecond must be a non-negative Unix second.");
  const OverviewTrafficState state = statistics.CollectOverviewTraffic(runtime);
  // Outside the statistics lock: the device client serialises its own requests.
  const ChartWindow window = ReadOverviewWindow(runtime, afterSecond);
  const std::int64_t now = platform::ClockSource::Current().SystemTimeAsFileTime();
  return WriteTrafficFrame(window, UnixMilliseconds(now), CurrentRates(state, now));
}

std::vector<std::uint8_t> HandleRealtimeChart(ServiceRuntime& runtime, std::string_view json) {
  const ChartSelection selection = ParseChartSelection(json);
  const std::uint32_t scope = selection.flowId != 0         ? kFlowScope
                              : selection.appIdentityId != 0 ? kAppScope
                                                             : kGlobalScope;
  bool connectionCharts = false;
  {
    std::lock_guard settings(runtime.SettingsMutex());
    connectionCharts = runtime.ConfigLocked().cnnChartsEnabled;
  }
  std::lock_guard lock(runtime.StatisticsMutex());
  GatheredChart chart;
  if ((scope != kFlowScope || connectionCharts) && runtime.DeviceOpen()) {
    const std::vector<std::uint32_t> appIds = ChartAppIds(runtime, scope, selection.appIdentityId);
    if (!GatherChart(runtime, scope, appIds, selection.flowId, selection.afterBucketSecond, chart)) {
      GatherChart(runtime, scope, appIds, selection.flowId, 0, chart);
    }
  }
  ChartWindow window = chart.sums.Window();
  window.valid = chart.data;
  window.windowReset = chart.fullWindow;
  const std::int64_t now = platform::ClockSource::Current().SystemTimeAsFileTime();
  return WriteTrafficFrame(window, UnixMilliseconds(now), {});
}

std::string HandleRealtimeChartSettings(ServiceRuntime& runtime, std::string_view json,
                                                           bool isSet) {
  std::optional<bool> requested;
  if (isSet) {
    requested = ReadJsonBool(json, "enabled");
    if (!requested) throw std::invalid_argument("enabled must be a boolean.");
  }
  bool enabled = false;
  {
    std::lock_guard settings(runtime.SettingsMutex());
    if (requested) {
      ServiceConfig next = runtime.ConfigLocked();
      next.cnnChartsEnabled = *requested;
      ServiceConfig::Save(next);
      try {
        runtime.PushDriverRuntimeConfig(next, "connectionCharts");
      } catch (...) {
        const std::exception_ptr pushFailure = std::current_exception();
        try {
          ServiceConfig::Save(runtime.ConfigLocked());
        } catch (...) {
          LogCaughtFailure(LogLevel::Error, "Failed to restore the configuration after a failed connection-chart push",
                           OtherFailureText::WithWhat);
        }
        std::rethrow_exception(pushFailure);
      }
      runtime.StoreConfigLocked(std::move(next));
    }
    enabled = runtime.ConfigLocked().cnnChartsEnabled;
  }
  if (isSet) runtime.PublishStateChanged("settings", {"connectionChartsEnabled"});
  return enabled ? R"({"enabled":true})" : R"({"enabled":false})";
}

}  // namespace quill
