// The driver's chart range reply (the QUILL_CHART_RANGE_SNAPSHOT of
// QuillmarrowDevice::GetChartRange: a 64-byte header, then 4 x count u64
// samples, series after series) checked and turned into a ChartWindow.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "statistics/chart_window.h"

namespace quill {

// The window of the overview. Throws HRESULT_FROM_WIN32(ERROR_INVALID_DATA):
// "The driver returned an invalid chart range header" (short, version,
// scope other than global, series, count above 300), "... size" (totalSize
// or byte count other than (count + 2) x 32), "The driver returned
// timestamps for an empty chart range" (count 0 with a first or last
// second), "... invalid chart range timeline" (first second before 1970,
// last before first, a span other than count, completeSecond before last).
ChartWindow ParseChartRange(std::span<const std::uint8_t> bytes);

// One reply of "realtime.chart" to a query of `scope`: version 1, the asked
// scope, four series, count at most 300, totalSize = byte count =
// (count + 2) x 32 and, with samples, a timeline from 1970 on that spans
// count seconds. Throws std::runtime_error "Invalid Realtime chart range."
// otherwise.
ChartWindow ParseRealtimeChartRange(std::span<const std::uint8_t> bytes, std::uint32_t scope);

}  // namespace quill
