// The driver's reply-evidence reply (the output of
// IOCTL_QUILL_GET_REPLY_EVIDENCE: a 32-byte QUILL_REPLY_EVIDENCE_HEADER and
// count 72-byte QUILL_REPLY_EVIDENCE_RECORDs) to a ReplyEvidenceSnapshot.
#pragma once

#include <cstdint>
#include <span>

#include "database/reply_evidence_snapshot.h"

namespace quill {

// Parses `bytes`. Throws std::runtime_error: "Oversized reply evidence
// snapshot" for more than the driver's largest reply (32 + 16384 x 72
// bytes); "Truncated reply evidence header" for fewer than 32; "Invalid
// reply evidence snapshot" unless the header has version 1, record size 72,
// at most 16384 records, a driverSession that is not 0, and the byte count
// is 32 + 72 x count.
ReplyEvidenceSnapshot ParseReplyEvidenceSnapshot(std::span<const std::uint8_t> bytes);

}  // namespace quill
