#include "traffic/reply_evidence_reply.h"

#include <stdexcept>

#include "traffic/driver_record_bytes.h"

namespace quill {

ReplyEvidenceSnapshot ParseReplyEvidenceSnapshot(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > QUILL_REPLY_EVIDENCE_MIN_OUTPUT) throw std::runtime_error("Oversized reply evidence snapshot");
  if (!RecordsFit<QUILL_REPLY_EVIDENCE_HEADER>(bytes, 0)) throw std::runtime_error("Truncated reply evidence header");
  const auto header = LoadRecord<QUILL_REPLY_EVIDENCE_HEADER>(bytes, 0);
  const bool valid = header.version == 1 && header.recordSize == sizeof(QUILL_REPLY_EVIDENCE_RECORD) &&
                     header.count <= QUILL_REPLY_EVIDENCE_CAPACITY && header.driverSession != 0 &&
                     bytes.size() == sizeof(header) + std::size_t{header.count} * sizeof(QUILL_REPLY_EVIDENCE_RECORD);
  if (!valid) throw std::runtime_error("Invalid reply evidence snapshot");
  ReplyEvidenceSnapshot snapshot;
  snapshot.driverSession = header.driverSession;
  snapshot.overwrittenCount = header.overwrittenCount;
  snapshot.records.resize(header.count);
  if (header.count != 0) {
    std::memcpy(snapshot.records.data(), bytes.data() + sizeof(header), bytes.size() - sizeof(header));
  }
  return snapshot;
}

}  // namespace quill
