// The settings the service pushes to the driver, and the settings block
// (QUILL_DRIVER_SETTINGS) they become.
#pragma once

#include <cstdint>
#include <span>

#include "quilldrv/control_interface.h"

namespace quill {

// Chart switches as bits of chartFlags.
inline constexpr std::uint32_t kTopChartsFlag = 0x1;
inline constexpr std::uint32_t kAppChartsFlag = 0x2;
inline constexpr std::uint32_t kInstanceChartsFlag = 0x4;
inline constexpr std::uint32_t kConnectionChartsFlag = 0x8;

struct DriverRuntimeConfig {
  bool cnnStatsEnabled = true;
  std::int32_t cnnRetentionDelaySeconds = 60;
  bool discardTelemetryEnabled = false;
  std::int32_t discardEventQueueCapacity = 4096;
  std::int32_t discardEventBatchMaxCount = 256;
  std::uint32_t chartFlags = kTopChartsFlag | kAppChartsFlag;
  // Chart intervals in minutes, 1 to 1440.
  std::int32_t topChartIntervalMinutes = 30;
  std::int32_t appChartIntervalMinutes = 20;
  std::int32_t instanceChartIntervalMinutes = 10;
  std::int32_t connectionChartIntervalMinutes = 5;
};

// The block with every group selected (mask 0x3F), intervals in seconds and
// the first QUILL_MAX_LOCAL_PREFIXES of `prefixes` from offset 48 (offset 44
// stays reserved and zero). Throws platform::HresultError E_INVALIDARG,
// checked in this order: "cnnRetentionDelaySeconds must be non-negative",
// "discard telemetry limits must be non-negative", "chart intervals must be
// positive", "chart intervals must not exceed 24 hours".
QUILL_DRIVER_SETTINGS BuildDriverSettings(const DriverRuntimeConfig& config,
                                          std::span<const QUILL_LOCAL_PREFIX> prefixes);

}  // namespace quill
