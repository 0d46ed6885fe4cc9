// The overview's window for a driver without the chart range request, cut
// from its whole global chart (the QUILL_CHART_SNAPSHOT of
// QuillmarrowDevice::GetNodeChart: a 48-byte header, then the ring of
// 4 x seconds u64 samples, series after series, `head` the slot of the
// header's lastSecond). Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "statistics/chart_window.h"

namespace quill {

// The seconds after `afterSecond` (a Unix second; 0 for a full window) up
// to the last whole second before `nowUnixSecond`: the seconds since
// afterSecond when they are at most 300 (no reset), else the 300 seconds up
// to it with windowReset. A second the ring does not hold counts 0. Throws
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) "The driver returned an invalid
// legacy chart header" (short, scope other than global, no seconds, head
// outside the ring) or "... legacy chart size" (totalSize or byte count
// other than 48 + 32 x seconds).
ChartWindow LegacyChartWindow(std::span<const std::uint8_t> chart, std::int64_t afterSecond,
                              std::int64_t nowUnixSecond);

}  // namespace quill
