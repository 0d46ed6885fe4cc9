#include "traffic/realtime_snapshot_reply.h"

#include "platform/error.h"
#include "quilldrv/control_interface.h"
#include "traffic/driver_record_bytes.h"

namespace quill {

void CheckRealtimeSnapshotReply(std::span<const std::uint8_t> bytes, std::uint32_t kind, std::uint32_t zone) {
  if (!RecordsFit<QUILL_REALTIME_SNAPSHOT>(bytes, 0)) {
    platform::ThrowHresult(platform::E_UNEXPECTED, u"Invalid Realtime snapshot length");
  }
  const auto header = LoadRecord<QUILL_REALTIME_SNAPSHOT>(bytes, 0);
  const std::size_t rowBytes = bytes.size() - sizeof(header);
  const bool valid = header.totalSize == bytes.size() && header.version == 1 && header.kind == kind &&
                     header.zone == zone && header.rowSize == sizeof(QUILL_REALTIME_ROW) &&
                     rowBytes % sizeof(QUILL_REALTIME_ROW) == 0 &&
                     header.rowCount == rowBytes / sizeof(QUILL_REALTIME_ROW);
  if (!valid) platform::ThrowHresult(platform::E_UNEXPECTED, u"Invalid Realtime snapshot header");
}

}  // namespace quill
