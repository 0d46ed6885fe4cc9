// The driver's chart replies: the raw ring of one chart (the output of
// IOCTL_QUILL_GET_NODE_CHART, a 48-byte QUILL_CHART_SNAPSHOT header and
// 4 x seconds u64 samples) and a chart range (IOCTL_QUILL_GET_CHART_RANGE,
// a 64-byte QUILL_CHART_RANGE_SNAPSHOT header and 4 x count samples).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quill {

// The result of QuillmarrowDevice::GetChartRange.
struct ChartRange {
  std::vector<std::uint8_t> bytes;  // the QUILL_CHART_RANGE_SNAPSHOT reply
  bool available = false;           // false: the open driver lacks the request
};

// Returns normally when `bytes` are a whole chart: at least the header,
// totalSize equal to the byte count, 48 + 32 x seconds bytes, and a head
// inside the ring (or no ring). Otherwise HRESULT_FROM_WIN32(ERROR_INVALID_DATA)
// "The driver returned an invalid chart".
void CheckNodeChartReply(std::span<const std::uint8_t> bytes);

// Returns normally when `bytes` are a whole chart range: at least the
// header, totalSize equal to the byte count, four series and 64 + 32 x
// count bytes. Otherwise HRESULT_FROM_WIN32(ERROR_INVALID_DATA) "The driver
// returned an invalid chart range".
void CheckChartRangeReply(std::span<const std::uint8_t> bytes);

}  // namespace quill
