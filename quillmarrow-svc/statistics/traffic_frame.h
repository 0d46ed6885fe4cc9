// The traffic frame of "overview.get_traffic_snapshot" and "realtime.chart":
// an 80-byte header (magic "QMOV") and the window's four series of
// per-second byte counts, every value little-endian. Stateless; any thread.
//
//   offset size field
//        0    4 magic "QMOV"
//        4    4 version 1
//        8    2 headerSize 80
//       10    2 seriesCount 4
//       12    4 totalSize 80 + 32 x sampleCount
//       16    4 flags: 0x1 a chart window (possibly empty), 0x2 it replaces
//                 everything the reader holds
//       20    4 sampleCount, at most 300
//       24    4 constant 1
//       28    4 reserved 0
//       32    8 serverTimeUnixMs (i64)
//       40    8 firstSecond (i64 Unix second; 0 without samples)
//       48   32 localIn, localOut, internetIn, internetOut rates (u64 bytes/s)
//       80      samples: series s, second i at 80 + 8 x (s x sampleCount + i)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "statistics/chart_window.h"

namespace quill {

struct TrafficFrameHeader {
  char magic[4];
  std::uint32_t version;
  std::uint16_t headerSize;
  std::uint16_t seriesCount;
  std::uint32_t totalSize;
  std::uint32_t flags;
  std::uint32_t sampleCount;
  std::uint32_t constant;
  std::uint32_t reserved;
  std::int64_t serverTimeUnixMs;
  std::int64_t firstSecond;
  std::uint64_t localInRate;
  std::uint64_t localOutRate;
  std::uint64_t internetInRate;
  std::uint64_t internetOutRate;
};
static_assert(sizeof(TrafficFrameHeader) == 80);
static_assert(offsetof(TrafficFrameHeader, flags) == 16 && offsetof(TrafficFrameHeader, serverTimeUnixMs) == 32 &&
              offsetof(TrafficFrameHeader, localInRate) == 48);

inline constexpr std::uint32_t kTrafficFrameHasWindow = 0x1;
inline constexpr std::uint32_t kTrafficFrameWindowReset = 0x2;

// Current rates, bytes per second; all 0 in chart frames.
struct TrafficFrameRates {
  std::uint64_t localIn = 0;
  std::uint64_t localOut = 0;
  std::uint64_t internetIn = 0;
  std::uint64_t internetOut = 0;
};

// The frame of `window`: flags 0x1 when it is valid, 0x2 when it is also
// reset; an invalid window gives no samples and firstSecond 0. The window
// must hold 4 x count samples and count must be at most 300.
std::vector<std::uint8_t> WriteTrafficFrame(const ChartWindow& window, std::int64_t serverTimeUnixMs,
                                            const TrafficFrameRates& rates);

}  // namespace quill
