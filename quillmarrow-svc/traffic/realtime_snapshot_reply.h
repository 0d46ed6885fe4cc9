// The check of the driver's realtime reply (the output of
// IOCTL_QUILL_GET_REALTIME_SNAPSHOT: a 56-byte QUILL_REALTIME_SNAPSHOT header
// and rowCount rows of 152 bytes) before the realtime snapshot uses it.
#pragma once

#include <cstdint>
#include <span>

namespace quill {

// Returns normally when `bytes` are a realtime reply to a query of `kind`
// and `zone`. Fewer than 56 bytes: E_UNEXPECTED "Invalid Realtime snapshot
// length". A totalSize other than the byte count, a version other than 1,
// another kind or zone, a row size other than 152 or a row count that does
// not fill the bytes after the header exactly: E_UNEXPECTED "Invalid
// Realtime snapshot header". The four times of the header are not checked.
void CheckRealtimeSnapshotReply(std::span<const std::uint8_t> bytes, std::uint32_t kind, std::uint32_t zone);

}  // namespace quill
