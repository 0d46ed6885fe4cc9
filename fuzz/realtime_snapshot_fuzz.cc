// The realtime reply check over arbitrary bytes: it fails with one of its
// two texts, and an accepted reply is exactly its header and rows.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/error.h"
#include "quilldrv/control_interface.h"
#include "traffic/realtime_snapshot_reply.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QUILL_REALTIME_SNAPSHOT header{};
  if (size >= sizeof(header)) std::memcpy(&header, data, sizeof(header));
  // Once as a reply to the query the header names, once to kind 2 zone 1.
  for (const auto& [kind, zone] : {std::pair{header.kind, header.zone}, std::pair{2u, 1u}}) {
    try {
      quill::CheckRealtimeSnapshotReply({data, size}, kind, zone);
      Check(size == sizeof(header) + std::size_t{header.rowCount} * sizeof(QUILL_REALTIME_ROW));
    } catch (const quill::platform::HresultError& error) {
      Check(error.message() == u"Invalid Realtime snapshot length" ||
            error.message() == u"Invalid Realtime snapshot header");
    }
  }
  return 0;
}
