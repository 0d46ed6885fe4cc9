// One batch of discard telemetry as the discard-ingest worker hands it to the
// store: the driver's records, what the service knows about each (process,
// identity, filter purpose, filter snapshot) and the capture's counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quilldrv/control_interface.h"

namespace quill {

struct DiscardTelemetryBatch {
  std::vector<QUILL_DISCARD_RECORD> records;
  // Parallel to records; each may be shorter (a missing entry is absent).
  std::vector<std::string> processPaths;  // UTF-8; empty: none
  std::vector<std::int64_t> appIdentityIds;  // below 1: none
  std::vector<std::uint32_t> filterPurposes;
  std::vector<std::uint64_t> filterSnapshotIds;

  std::uint32_t capacity = 0;
  std::uint32_t ingestMode = 0;
  std::uint64_t receivedEventCount = 0;
  std::uint64_t droppedEventCount = 0;
  std::uint64_t lossFirstTime = 0;  // 100-ns system times of the first and last lost event
  std::uint64_t lossLastTime = 0;
  std::uint64_t coalescedEventCount = 0;
  std::uint64_t queueHighWaterMark = 0;
  std::uint64_t eventsRemaining = 0;
};

}  // namespace quill
