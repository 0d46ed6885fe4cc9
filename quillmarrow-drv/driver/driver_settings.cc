#include "driver/driver_settings.h"

#include <algorithm>

#include "driver/chart_backfill.h"
#include "driver/discard_ring.h"
#include "driver/held_requests.h"
#include "driver/notification.h"

namespace quill::drv {

namespace {

std::uint32_t InRangeOr(std::uint32_t value, std::uint32_t low, std::uint32_t high, std::uint32_t fallback) {
  return value >= low && value <= high ? value : fallback;
}

bool ValidPrefix(const QUILL_LOCAL_PREFIX& prefix) {
  if (prefix.family == 4) return prefix.prefixLength >= 1 && prefix.prefixLength <= 32;
  if (prefix.family == 6) return prefix.prefixLength >= 1 && prefix.prefixLength <= 128;
  return false;
}

void Store(std::uint32_t& cell, std::uint32_t value) { kernel::InterlockedExchange(cell, value); }
void Store(std::int32_t& cell, std::int32_t value) { kernel::InterlockedExchange(cell, value); }

void ApplyDiscardTelemetry(DriverSettings& cells, const QUILL_DRIVER_SETTINGS& settings) {
  const std::uint32_t enabled = settings.discardTelemetryEnabled != 0 ? 1 : 0;
  Store(cells.discardTelemetryEnabled, enabled);
  if (enabled == 0) DiscardRingClear();
}

void ApplyDiscardLimits(DriverSettings& cells, const QUILL_DRIVER_SETTINGS& settings) {
  Store(cells.discardRingCapacity, InRangeOr(settings.discardRingCapacity, 1, kDiscardRingSlots, kDiscardRingSlots));
  const std::uint32_t batch = settings.discardBatchLimit;
  Store(cells.discardBatchLimit, batch == 0 ? kDefaultDiscardBatch : std::min(batch, kDiscardRingSlots));
}

void ApplyCharts(DriverSettings& cells, const QUILL_DRIVER_SETTINGS& settings) {
  const std::uint32_t chartMask = settings.chartMask & 0xF;
  Store(cells.chartMask, chartMask);
  const std::uint32_t globalSeconds = InRangeOr(settings.globalChartSeconds, 60, 3600, kDefaultGlobalChartSeconds);
  Store(cells.globalChartSeconds, globalSeconds);
  Store(cells.appChartSeconds, InRangeOr(settings.appChartSeconds, 60, 3600, kDefaultAppChartSeconds));
  const std::int32_t instance = settings.instanceChartSeconds;
  Store(cells.instanceChartSeconds,
        instance >= 60 && instance <= 3600 ? static_cast<std::uint32_t>(instance) : kDefaultInstanceChartSeconds);
  const std::uint32_t flowSeconds = InRangeOr(settings.flowChartSeconds, 60, 1200, kDefaultFlowChartSeconds);
  Store(cells.flowChartSeconds, flowSeconds);
  // Existing charts keep their length; clearing a bit removes none.
  if ((chartMask & 0x8) != 0) GiveLiveFlowsCharts(flowSeconds);
  if ((chartMask & 0x1) != 0) EnsureGlobalChart(globalSeconds);
}

void ApplyLocalPrefixes(const QUILL_DRIVER_SETTINGS& settings) {
  LocalPrefixState& table = Driver().localPrefixes;
  const std::uint32_t offered = std::min(settings.localPrefixCount, QUILL_MAX_LOCAL_PREFIXES);
  kernel::SpinLockGuard lock(table.lock);
  table.count = 0;
  for (std::uint32_t i = 0; i < offered; ++i) {
    if (ValidPrefix(settings.localPrefixes[i])) table.prefixes[table.count++] = settings.localPrefixes[i];
  }
  for (std::uint32_t i = table.count; i < QUILL_MAX_LOCAL_PREFIXES; ++i) table.prefixes[i] = QUILL_LOCAL_PREFIX{};
}

}  // namespace

NTSTATUS ApplyDriverSettings(const QUILL_DRIVER_SETTINGS& settings) {
  if ((settings.mask & ~QUILL_SETTINGS_ALL) != 0) return platform::STATUS_INVALID_PARAMETER;
  DriverState& driver = Driver();
  DriverSettings& cells = driver.settings;
  if ((settings.mask & QUILL_SETTINGS_FLOW_STATS) != 0) {
    Store(cells.keepClosedFlowsUntilRead, settings.keepClosedFlowsUntilRead != 0 ? 1u : 0u);
  }
  if ((settings.mask & QUILL_SETTINGS_RETENTION) != 0) {
    Store(cells.cnnRetentionDelaySeconds, settings.cnnRetentionDelaySeconds);
  }
  if ((settings.mask & QUILL_SETTINGS_DISCARD_TELEMETRY) != 0) ApplyDiscardTelemetry(cells, settings);
  if ((settings.mask & QUILL_SETTINGS_DISCARD_LIMITS) != 0) ApplyDiscardLimits(cells, settings);
  if ((settings.mask & QUILL_SETTINGS_CHARTS) != 0) ApplyCharts(cells, settings);
  if ((settings.mask & QUILL_SETTINGS_LOCAL_PREFIXES) != 0) ApplyLocalPrefixes(settings);
  driver.workerEvent.Set();
  return platform::STATUS_SUCCESS;
}

NTSTATUS SetPowerTransition(std::uint32_t quiesced) {
  DriverState& driver = Driver();
  if (quiesced == 1) {
    SetFlag(driver.powerTransition, true);
    CompleteAllPendingAsk();
    SignalPendingAskChanged(0);
    return platform::STATUS_SUCCESS;
  }
  if (quiesced == 0) {
    SetFlag(driver.powerTransition, false);
    return platform::STATUS_SUCCESS;
  }
  return platform::STATUS_INVALID_PARAMETER;
}

}  // namespace quill::drv
