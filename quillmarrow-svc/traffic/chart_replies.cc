#include "traffic/chart_replies.h"

#include "platform/error.h"
#include "quilldrv/control_interface.h"
#include "traffic/driver_record_bytes.h"

namespace quill {

namespace {

// Bytes of one second of the four series.
constexpr std::uint64_t kSecondBytes = 4 * sizeof(std::uint64_t);

}  // namespace

void CheckNodeChartReply(std::span<const std::uint8_t> bytes) {
  bool valid = RecordsFit<QUILL_CHART_SNAPSHOT>(bytes, 0);
  if (valid) {
    const auto header = LoadRecord<QUILL_CHART_SNAPSHOT>(bytes, 0);
    valid = header.totalSize == bytes.size() &&
            sizeof(header) + kSecondBytes * header.seconds == bytes.size() &&
            (header.seconds == 0 || header.head < header.seconds);
  }
  if (!valid) platform::ThrowWin32(platform::ERROR_INVALID_DATA, u"The driver returned an invalid chart");
}

void CheckChartRangeReply(std::span<const std::uint8_t> bytes) {
  bool valid = RecordsFit<QUILL_CHART_RANGE_SNAPSHOT>(bytes, 0);
  if (valid) {
    const auto header = LoadRecord<QUILL_CHART_RANGE_SNAPSHOT>(bytes, 0);
    valid = header.totalSize == bytes.size() && header.seriesCount == 4 &&
            sizeof(header) + kSecondBytes * header.count == bytes.size();
  }
  if (!valid) platform::ThrowWin32(platform::ERROR_INVALID_DATA, u"The driver returned an invalid chart range");
}

}  // namespace quill
