#include "statistics/chart_range_window.h"

#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/error.h"
#include "quilldrv/control_interface.h"
#include "traffic/driver_record_bytes.h"

namespace quill {
namespace {

constexpr std::uint32_t kGlobalScope = 1;
// Bytes of one second of the four series; the header is two of them long.
static_assert(sizeof(QUILL_CHART_RANGE_SNAPSHOT) == 2 * kChartSecondBytes);

std::optional<QUILL_CHART_RANGE_SNAPSHOT> RangeHeader(std::span<const std::uint8_t> bytes, std::uint32_t scope) {
  if (!RecordsFit<QUILL_CHART_RANGE_SNAPSHOT>(bytes, 0)) return std::nullopt;
  const auto header = LoadRecord<QUILL_CHART_RANGE_SNAPSHOT>(bytes, 0);
  if (header.version != 1 || header.scope != scope || header.seriesCount != kChartSeriesCount ||
      header.count > kMaxChartWindowSeconds) {
    return std::nullopt;
  }
  return header;
}

bool SizeMatches(const QUILL_CHART_RANGE_SNAPSHOT& header, std::span<const std::uint8_t> bytes) {
  const std::uint64_t expected = (std::uint64_t{header.count} + 2) * kChartSecondBytes;
  return header.totalSize == expected && bytes.size() == expected;
}

// A timeline of count seconds, the first not before 1970 and the last a
// second that the service's signed seconds hold.
bool SpansCount(const QUILL_CHART_RANGE_SNAPSHOT& header) {
  return header.firstSecond >= static_cast<std::uint64_t>(kChartSecondsTo1970) &&
         header.lastSecond <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
         header.lastSecond >= header.firstSecond && header.lastSecond - header.firstSecond + 1 == header.count;
}

ChartWindow WindowOf(const QUILL_CHART_RANGE_SNAPSHOT& header, std::span<const std::uint8_t> bytes) {
  ChartWindow window;
  window.valid = true;
  window.windowReset = (header.windowReset & 1) != 0;
  window.count = header.count;
  if (header.count != 0) {
    window.firstSecond = static_cast<std::int64_t>(header.firstSecond) - kChartSecondsTo1970;
    window.samples.resize(std::size_t{kChartSeriesCount} * header.count);
    for (std::size_t i = 0; i < window.samples.size(); ++i) {
      window.samples[i] = LoadRecord<std::uint64_t>(bytes, sizeof header + i * sizeof(std::uint64_t));
    }
  }
  return window;
}

[[noreturn]] void ThrowInvalid(std::u16string_view text) { platform::ThrowWin32(platform::ERROR_INVALID_DATA, text); }

}  // namespace

ChartWindow ParseChartRange(std::span<const std::uint8_t> bytes) {
  const std::optional<QUILL_CHART_RANGE_SNAPSHOT> header = RangeHeader(bytes, kGlobalScope);
  if (!header) ThrowInvalid(u"The driver returned an invalid chart range header");
  if (!SizeMatches(*header, bytes)) ThrowInvalid(u"The driver returned an invalid chart range size");
  if (header->count == 0) {
    if (header->firstSecond != 0 || header->lastSecond != 0) {
      ThrowInvalid(u"The driver returned timestamps for an empty chart range");
    }
  } else if (!SpansCount(*header) || header->completeSecond < header->lastSecond) {
    ThrowInvalid(u"The driver returned an invalid chart range timeline");
  }
  return WindowOf(*header, bytes);
}

ChartWindow ParseRealtimeChartRange(std::span<const std::uint8_t> bytes, std::uint32_t scope) {
  const std::optional<QUILL_CHART_RANGE_SNAPSHOT> header = RangeHeader(bytes, scope);
  if (!header || !SizeMatches(*header, bytes) || (header->count != 0 && !SpansCount(*header))) {
    throw std::runtime_error("Invalid Realtime chart range.");
  }
  return WindowOf(*header, bytes);
}

}  // namespace quill
