// The chart reply checks over arbitrary bytes (the first byte picks the raw
// chart or the chart range): an accepted reply holds every sample its
// header announces.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/error.h"
#include "quilldrv/control_interface.h"
#include "traffic/chart_replies.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool range = (data[0] & 1) != 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  try {
    if (range) {
      quill::CheckChartRangeReply(bytes);
      QUILL_CHART_RANGE_SNAPSHOT header;
      std::memcpy(&header, bytes.data(), sizeof(header));
      Check(bytes.size() == sizeof(header) + 32 * std::size_t{header.count});
    } else {
      quill::CheckNodeChartReply(bytes);
      QUILL_CHART_SNAPSHOT header;
      std::memcpy(&header, bytes.data(), sizeof(header));
      Check(bytes.size() == sizeof(header) + 32 * std::size_t{header.seconds});
      Check(header.seconds == 0 || header.head < header.seconds);
    }
  } catch (const quill::platform::HresultError& error) {
    Check(error.message() ==
          (range ? u"The driver returned an invalid chart range" : u"The driver returned an invalid chart"));
  }
  return 0;
}
