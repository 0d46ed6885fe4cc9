#include "traffic/discard_telemetry.h"

#include <stdexcept>

#include "traffic/driver_record_bytes.h"

namespace quill {

namespace {

// The version 2 header extends the version 1 header with the drop times.
static_assert(offsetof(QUILL_DISCARD_HEADER_V2, firstDropTime) == sizeof(QUILL_DISCARD_HEADER));

QUILL_DISCARD_HEADER_V2 LoadHeader(std::span<const std::uint8_t> bytes, DiscardHeaderVersion version) {
  if (version == DiscardHeaderVersion::V2) {
    if (!RecordsFit<QUILL_DISCARD_HEADER_V2>(bytes, 0)) throw std::runtime_error("Truncated discard telemetry header");
    return LoadRecord<QUILL_DISCARD_HEADER_V2>(bytes, 0);
  }
  if (!RecordsFit<QUILL_DISCARD_HEADER>(bytes, 0)) throw std::runtime_error("Truncated discard telemetry header");
  QUILL_DISCARD_HEADER_V2 header{};
  std::memcpy(&header, bytes.data(), sizeof(QUILL_DISCARD_HEADER));
  return header;
}

bool LossIntervalValid(const QUILL_DISCARD_HEADER_V2& header) {
  if (header.droppedEventCount == 0) return header.firstDropTime == 0 && header.lastDropTime == 0;
  return header.firstDropTime != 0 && header.lastDropTime >= header.firstDropTime;
}

}  // namespace

DiscardTelemetryBatch ParseDiscardTelemetry(std::span<const std::uint8_t> bytes, DiscardHeaderVersion version) {
  const QUILL_DISCARD_HEADER_V2 header = LoadHeader(bytes, version);
  const std::size_t headerSize =
      version == DiscardHeaderVersion::V2 ? sizeof(QUILL_DISCARD_HEADER_V2) : sizeof(QUILL_DISCARD_HEADER);
  const std::size_t recordBytes = bytes.size() - headerSize;
  if (header.totalSize != bytes.size() || header.count > kMaxDiscardRecords ||
      recordBytes % sizeof(QUILL_DISCARD_RECORD) != 0 || header.count != recordBytes / sizeof(QUILL_DISCARD_RECORD)) {
    throw std::runtime_error("Invalid discard telemetry batch length");
  }
  if (version == DiscardHeaderVersion::V2 && !LossIntervalValid(header)) {
    throw std::runtime_error("Invalid discard loss interval");
  }
  DiscardTelemetryBatch batch;
  batch.records.resize(header.count);
  if (recordBytes != 0) std::memcpy(batch.records.data(), bytes.data() + headerSize, recordBytes);
  batch.capacity = header.capacity;
  batch.ingestMode = header.ingestMode;
  batch.receivedEventCount = header.receivedEventCount;
  batch.droppedEventCount = header.droppedEventCount;
  batch.firstDropTime = header.firstDropTime;
  batch.lastDropTime = header.lastDropTime;
  batch.coalescedEventCount = header.coalescedEventCount;
  batch.queueHighWaterMark = header.queueHighWaterMark;
  batch.eventsRemaining = header.eventsRemaining;
  return batch;
}

}  // namespace quill
