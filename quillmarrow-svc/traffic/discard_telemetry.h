// The driver's discard replies (the output of IOCTL_QUILL_GET_DISCARDS, a
// 56-byte QUILL_DISCARD_HEADER, or IOCTL_QUILL_GET_DISCARDS_V2, the 72-byte
// QUILL_DISCARD_HEADER_V2, followed by count 120-byte QUILL_DISCARD_RECORDs)
// to a DiscardTelemetryBatch.
#pragma once

#include <cstdint>
#include <span>

#include "database/discard_telemetry_batch.h"

namespace quill {

enum class DiscardHeaderVersion { V1, V2 };

// The most records one reply may hold (the driver's ring size).
inline constexpr std::uint32_t kMaxDiscardRecords = 4096;

// Parses `bytes` as a reply with a header of `version`. Throws
// std::runtime_error: "Truncated discard telemetry header" for fewer bytes
// than the header; "Invalid discard telemetry batch length" unless totalSize
// equals the byte count and count (at most 4096) fills the bytes after the
// header exactly; for version 2, "Invalid discard loss interval" unless
// dropped events come with a first drop time that is not 0 and a last drop
// time not before it, and no dropped events with both times 0. Never
// returns a partly parsed batch; the per-record lists start empty.
DiscardTelemetryBatch ParseDiscardTelemetry(std::span<const std::uint8_t> bytes, DiscardHeaderVersion version);

}  // namespace quill
