#include "traffic/node_snapshot_sections.h"

#include <cstddef>

#include "traffic/driver_record_bytes.h"

namespace quill {

namespace {

// Calls visit(offset) for each of `count` records of type Record at `offset`
// that lie inside `bytes`.
template <typename Record, typename Visit>
void ForEachRecord(std::span<const std::uint8_t> bytes, std::uint32_t count, std::uint32_t offset, Visit visit) {
  if (count == 0 || offset == 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = offset + i * sizeof(Record);
    if (!RecordsFit<Record>(bytes, at)) return;
    visit(at);
  }
}

}  // namespace

std::vector<std::uint32_t> ReadNodeAppIds(std::span<const std::uint8_t> bytes, const QUILL_NODE_SNAPSHOT& header) {
  std::vector<std::uint32_t> ids;
  ForEachRecord<QUILL_NODE_APP>(bytes, header.appCount, header.appsOffset, [&](std::size_t at) {
    ids.push_back(LoadRecord<QUILL_NODE_APP>(bytes, at).appId);
  });
  return ids;
}

std::vector<NodeIdentityEntry> ReadNodeIdentities(std::span<const std::uint8_t> bytes,
                                                  const QUILL_NODE_SNAPSHOT& header) {
  std::vector<NodeIdentityEntry> identities;
  ForEachRecord<QUILL_NODE_IDENTITY>(bytes, header.identityCount, header.identitiesOffset, [&](std::size_t at) {
    const auto record = LoadRecord<QUILL_NODE_IDENTITY>(bytes, at);
    NodeIdentityEntry entry{record.appId, record.nameIndex, {}};
    if (record.identitySidLength <= sizeof(record.identitySid)) {
      entry.identitySid = bytes.subspan(at + offsetof(QUILL_NODE_IDENTITY, identitySid), record.identitySidLength);
    }
    identities.push_back(entry);
  });
  return identities;
}

}  // namespace quill
