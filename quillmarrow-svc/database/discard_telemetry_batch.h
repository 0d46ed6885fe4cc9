// One read of the driver's discard ring: its records with the per-record
// additions that the discard capture and the filter catalog fill in, and the
// ring's counters from the reply header (named as the QUILL_DISCARD_HEADER
// fields and the database columns that keep them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quilldrv/control_interface.h"

namespace quill {

struct DiscardTelemetryBatch {
  std::vector<QUILL_DISCARD_RECORD> records;  // in the driver's order
  // One entry per record once filled; empty as read from the driver.
  std::vector<std::u16string> processPaths;      // by the discard capture
  std::vector<std::int64_t> appIdentityIds;      // by the discard capture
  std::vector<std::uint32_t> filterPurposes;     // by the discard capture
  std::vector<std::uint64_t> filterSnapshotIds;  // by the filter catalog; 0 where none applies

  std::uint32_t capacity = 0;
  std::uint32_t ingestMode = 0;
  std::uint64_t receivedEventCount = 0;
  std::uint64_t droppedEventCount = 0;
  std::uint64_t firstDropTime = 0;  // 100-ns system time; version 2 header only, else 0
  std::uint64_t lastDropTime = 0;
  std::uint64_t coalescedEventCount = 0;
  std::uint64_t queueHighWaterMark = 0;
  std::uint64_t eventsRemaining = 0;
};

}  // namespace quill
