#include "statistics/legacy_chart_window.h"

#include "platform/error.h"
#include "quilldrv/control_interface.h"
#include "traffic/driver_record_bytes.h"

namespace quill {
namespace {

QUILL_CHART_SNAPSHOT CheckedChartHeader(std::span<const std::uint8_t> chart) {
  bool valid = RecordsFit<QUILL_CHART_SNAPSHOT>(chart, 0);
  QUILL_CHART_SNAPSHOT header{};
  if (valid) {
    header = LoadRecord<QUILL_CHART_SNAPSHOT>(chart, 0);
    valid = header.scope == 1 && header.seconds >= 1 && header.head < header.seconds;
  }
  if (!valid) platform::ThrowWin32(platform::ERROR_INVALID_DATA, u"The driver returned an invalid legacy chart header");
  const std::uint64_t expected = sizeof header + kChartSecondBytes * header.seconds;
  if (header.totalSize != expected || chart.size() != expected) {
    platform::ThrowWin32(platform::ERROR_INVALID_DATA, u"The driver returned an invalid legacy chart size");
  }
  return header;
}

}  // namespace

ChartWindow LegacyChartWindow(std::span<const std::uint8_t> chart, std::int64_t afterSecond,
                              std::int64_t nowUnixSecond) {
  const QUILL_CHART_SNAPSHOT header = CheckedChartHeader(chart);
  const std::int64_t last = nowUnixSecond - 1 > 0 ? nowUnixSecond - 1 : 0;
  ChartWindow window;
  window.valid = true;
  if (afterSecond != 0 && last >= afterSecond && last - afterSecond <= kMaxChartWindowSeconds) {
    window.count = static_cast<std::uint32_t>(last - afterSecond);
  } else {
    window.count = kMaxChartWindowSeconds;
    window.windowReset = true;
  }
  if (window.count == 0) return window;
  window.firstSecond = last - window.count + 1;
  window.samples.assign(std::size_t{kChartSeriesCount} * window.count, 0);
  const std::uint64_t seconds = header.seconds;
  for (std::uint32_t i = 0; i < window.count; ++i) {
    // The driver's ring counts seconds since 1601.
    const auto second = static_cast<std::uint64_t>(window.firstSecond + i + kChartSecondsTo1970);
    if (header.lastSecond < second || header.lastSecond - second >= seconds) continue;
    const std::uint64_t slot = (seconds + header.head - (header.lastSecond - second)) % seconds;
    for (std::uint32_t series = 0; series < kChartSeriesCount; ++series) {
      const std::size_t offset = sizeof header + (series * seconds + slot) * sizeof(std::uint64_t);
      window.samples[std::size_t{series} * window.count + i] = LoadRecord<std::uint64_t>(chart, offset);
    }
  }
  return window;
}

}  // namespace quill
