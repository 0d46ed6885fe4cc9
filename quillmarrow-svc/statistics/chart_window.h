// One chart window: seconds of the four traffic series (0 local-network
// inbound, 1 local-network outbound, 2 internet inbound, 3 internet
// outbound) as a traffic frame carries them.
#pragma once

#include <cstdint>
#include <vector>

namespace quill {

// Seconds between 1601-01-01 (the driver's chart clock) and 1970-01-01 UTC.
inline constexpr std::int64_t kChartSecondsTo1970 = 11'644'473'600;
// The most seconds one window holds.
inline constexpr std::uint32_t kMaxChartWindowSeconds = 300;
inline constexpr std::uint32_t kChartSeriesCount = 4;
// The bytes of one second of every series.
inline constexpr std::uint64_t kChartSecondBytes = kChartSeriesCount * sizeof(std::uint64_t);

struct ChartWindow {
  bool valid = false;        // the driver answered (the window may be empty)
  bool windowReset = false;  // the window replaces what the reader holds
  std::uint32_t count = 0;   // seconds per series
  std::int64_t firstSecond = 0;  // Unix second of the first sample; 0 when empty
  std::vector<std::uint64_t> samples;  // 4 x count, series after series
};

}  // namespace quill
