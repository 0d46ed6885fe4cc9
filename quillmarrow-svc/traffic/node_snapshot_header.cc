#include "traffic/node_snapshot_header.h"

#include "traffic/driver_record_bytes.h"

namespace quill {

namespace {

constexpr std::uint32_t kHeaderSize = sizeof(QUILL_NODE_SNAPSHOT);

// A section of `count` records of `recordSize` bytes (count bytes of 1 for
// the names) at `offset`.
bool SectionFits(std::span<const std::uint8_t> bytes, std::uint32_t count, std::uint32_t offset,
                 std::uint32_t alignment, std::uint32_t recordSize) {
  if (count == 0) return true;
  if (offset < kHeaderSize || offset > bytes.size() || offset % alignment != 0) return false;
  return (bytes.size() - offset) / recordSize >= count;
}

}  // namespace

std::optional<QUILL_NODE_SNAPSHOT> GetNodeSnapshotHeader(std::span<const std::uint8_t> bytes) {
  if (!RecordsFit<QUILL_NODE_SNAPSHOT>(bytes, 0)) return std::nullopt;
  const auto header = LoadRecord<QUILL_NODE_SNAPSHOT>(bytes, 0);
  if (header.totalSize != bytes.size()) return std::nullopt;
  const bool consistent =
      SectionFits(bytes, header.appCount, header.appsOffset, 8, sizeof(QUILL_NODE_APP)) &&
      SectionFits(bytes, header.instanceCount, header.instancesOffset, 8, sizeof(QUILL_NODE_INSTANCE)) &&
      SectionFits(bytes, header.flowCount, header.flowsOffset, 8, sizeof(QUILL_NODE_FLOW)) &&
      SectionFits(bytes, header.identityCount, header.identitiesOffset, 4, sizeof(QUILL_NODE_IDENTITY)) &&
      SectionFits(bytes, header.namesLength, header.namesOffset, 2, 1);
  if (!consistent) return std::nullopt;
  return header;
}

}  // namespace quill
