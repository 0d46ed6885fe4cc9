// The chart reply checks over arbitrary bytes (the first byte picks the raw
// chart or the chart range): an accepted reply holds every sample its
// header announces, and the windows the service cuts from it hold exactly
// the samples they announce, whatever the seconds they are asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/error.h"
#include "quilldrv/control_interface.h"
#include "statistics/chart_range_window.h"
#include "statistics/legacy_chart_window.h"
#include "traffic/chart_replies.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

namespace {

void CheckWindow(const quill::ChartWindow& window) {
  Check(window.count <= quill::kMaxChartWindowSeconds);
  Check(window.samples.size() == std::size_t{quill::kChartSeriesCount} * window.count);
}

// The service's own checks of a reply the readers accepted fail only as
// invalid data.
template <typename Cut>
void CutWindow(Cut cut) {
  try {
    CheckWindow(cut());
  } catch (const quill::platform::HresultError& error) {
    Check(error.code() == quill::platform::HresultFromWin32(quill::platform::ERROR_INVALID_DATA));
  }
}

void RangeReply(std::span<const std::uint8_t> bytes) {
  quill::CheckChartRangeReply(bytes);
  QUILL_CHART_RANGE_SNAPSHOT header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  Check(bytes.size() == sizeof(header) + 32 * std::size_t{header.count});
  CutWindow([&] { return quill::ParseChartRange(bytes); });
}

// `afterSecond` and `now` come from the reply's own first bytes, so that
// they meet its seconds as often as they miss them.
void NodeChartReply(std::span<const std::uint8_t> bytes) {
  quill::CheckNodeChartReply(bytes);
  QUILL_CHART_SNAPSHOT header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  Check(bytes.size() == sizeof(header) + 32 * std::size_t{header.seconds});
  Check(header.seconds == 0 || header.head < header.seconds);
  // The service's clock is a plausible Unix second; the driver's seconds may be anything.
  const auto near = static_cast<std::int64_t>(std::min<std::uint64_t>(header.lastSecond, std::uint64_t{1} << 40));
  const std::int64_t now = std::max<std::int64_t>(1, near - quill::kChartSecondsTo1970 + static_cast<std::int8_t>(bytes[0]));
  const std::int64_t after = (bytes[1] & 1) != 0 ? 0 : std::max<std::int64_t>(0, now - bytes[2] * 3);
  CutWindow([&] { return quill::LegacyChartWindow(bytes, after, now); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool range = (data[0] & 1) != 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  try {
    if (range) {
      RangeReply(bytes);
    } else {
      NodeChartReply(bytes);
    }
  } catch (const quill::platform::HresultError& error) {
    Check(error.message() ==
          (range ? u"The driver returned an invalid chart range" : u"The driver returned an invalid chart"));
  }
  return 0;
}
