// The driver's record of recently closed outbound flows, as the device
// client reads it; the discard analysis matches late replies against it.
// An empty snapshot (all zero, no records) means no evidence is available.
#pragma once

#include <cstdint>
#include <vector>

#include "quilldrv/control_interface.h"

namespace quill {

struct ReplyEvidenceSnapshot {
  std::uint64_t driverSession = 0;     // never 0 in a valid snapshot
  std::uint64_t overwrittenCount = 0;  // records the driver overwrote while still fresh
  std::vector<QUILL_REPLY_EVIDENCE_RECORD> records;
};

}  // namespace quill
