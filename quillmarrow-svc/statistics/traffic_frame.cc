#include "statistics/traffic_frame.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace quill {

// The frame is the header and the samples as they lie in memory; the
// service runs on little-endian machines only.
static_assert(std::endian::native == std::endian::little);

std::vector<std::uint8_t> WriteTrafficFrame(const ChartWindow& window, std::int64_t serverTimeUnixMs,
                                            const TrafficFrameRates& rates) {
  const std::uint32_t count = window.valid ? window.count : 0;
  const std::size_t values = std::size_t{kChartSeriesCount} * count;
  if (count > kMaxChartWindowSeconds || window.samples.size() < values) {
    throw std::logic_error("A traffic frame was asked for more samples than its window holds.");
  }
  TrafficFrameHeader header{};
  std::memcpy(header.magic, "QMOV", sizeof header.magic);
  header.version = 1;
  header.headerSize = sizeof(TrafficFrameHeader);
  header.seriesCount = kChartSeriesCount;
  header.totalSize = static_cast<std::uint32_t>(sizeof(TrafficFrameHeader) + values * sizeof(std::uint64_t));
  header.flags = (window.valid ? kTrafficFrameHasWindow : 0) |
                 (window.valid && window.windowReset ? kTrafficFrameWindowReset : 0);
  header.sampleCount = count;
  header.constant = 1;
  header.serverTimeUnixMs = serverTimeUnixMs;
  header.firstSecond = count == 0 ? 0 : window.firstSecond;
  header.localInRate = rates.localIn;
  header.localOutRate = rates.localOut;
  header.internetInRate = rates.internetIn;
  header.internetOutRate = rates.internetOut;
  std::vector<std::uint8_t> frame(header.totalSize);
  std::memcpy(frame.data(), &header, sizeof header);
  if (values != 0) std::memcpy(frame.data() + sizeof header, window.samples.data(), values * sizeof(std::uint64_t));
  return frame;
}

}  // namespace quill
