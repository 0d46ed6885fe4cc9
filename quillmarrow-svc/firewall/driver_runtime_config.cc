#include "firewall/driver_runtime_config.h"

#include <algorithm>
#include <array>

#include "platform/error.h"

namespace quill {

namespace {

constexpr std::int32_t kMaxChartIntervalMinutes = 24 * 60;

void Validate(const DriverRuntimeConfig& config) {
  if (config.cnnRetentionDelaySeconds < 0) {
    platform::ThrowHresult(platform::E_INVALIDARG, u"cnnRetentionDelaySeconds must be non-negative");
  }
  if (config.discardEventQueueCapacity < 0 || config.discardEventBatchMaxCount < 0) {
    platform::ThrowHresult(platform::E_INVALIDARG, u"discard telemetry limits must be non-negative");
  }
  const std::array<std::int32_t, 4> intervals{config.topChartIntervalMinutes, config.appChartIntervalMinutes,
                                              config.instanceChartIntervalMinutes,
                                              config.connectionChartIntervalMinutes};
  if (std::any_of(intervals.begin(), intervals.end(), [](std::int32_t m) { return m <= 0; })) {
    platform::ThrowHresult(platform::E_INVALIDARG, u"chart intervals must be positive");
  }
  if (std::any_of(intervals.begin(), intervals.end(), [](std::int32_t m) { return m > kMaxChartIntervalMinutes; })) {
    platform::ThrowHresult(platform::E_INVALIDARG, u"chart intervals must not exceed 24 hours");
  }
}

}  // namespace

QUILL_DRIVER_SETTINGS BuildDriverSettings(const DriverRuntimeConfig& config,
                                          std::span<const QUILL_LOCAL_PREFIX> prefixes) {
  Validate(config);
  QUILL_DRIVER_SETTINGS settings{};
  settings.mask = QUILL_SETTINGS_ALL;
  settings.keepClosedFlowsUntilRead = config.cnnStatsEnabled ? 1 : 0;
  settings.discardTelemetryEnabled = config.discardTelemetryEnabled ? 1 : 0;
  settings.cnnRetentionDelaySeconds = config.cnnRetentionDelaySeconds;
  settings.discardRingCapacity = static_cast<std::uint32_t>(config.discardEventQueueCapacity);
  settings.discardBatchLimit = static_cast<std::uint32_t>(config.discardEventBatchMaxCount);
  settings.chartMask = config.chartFlags;
  settings.globalChartSeconds = static_cast<std::uint32_t>(config.topChartIntervalMinutes) * 60;
  settings.appChartSeconds = static_cast<std::uint32_t>(config.appChartIntervalMinutes) * 60;
  settings.instanceChartSeconds = config.instanceChartIntervalMinutes * 60;
  settings.flowChartSeconds = static_cast<std::uint32_t>(config.connectionChartIntervalMinutes) * 60;
  const std::size_t count = std::min<std::size_t>(prefixes.size(), QUILL_MAX_LOCAL_PREFIXES);
  std::copy_n(prefixes.begin(), count, settings.localPrefixes);
  settings.localPrefixCount = static_cast<std::uint32_t>(count);
  return settings;
}

}  // namespace quill
