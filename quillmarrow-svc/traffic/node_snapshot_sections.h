// The parts of a node snapshot that the device client's caches use: the
// application ids the driver still tracks and the identity records.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quilldrv/control_interface.h"

namespace quill {

// One QUILL_NODE_IDENTITY record. `identitySid` points into the snapshot
// bytes it was read from: its identitySidLength bytes, or empty when that
// length exceeds the record's 68-byte field.
struct NodeIdentityEntry {
  std::uint32_t appId = 0;
  std::uint32_t nameIndex = 0;
  std::span<const std::uint8_t> identitySid;
};

// The appId of each application record, in record order. `header` is the
// checked header of `bytes` (GetNodeSnapshotHeader); reading stops at the
// end of the data. Empty when the section is absent.
std::vector<std::uint32_t> ReadNodeAppIds(std::span<const std::uint8_t> bytes, const QUILL_NODE_SNAPSHOT& header);

// The identity records, in record order, read like ReadNodeAppIds.
std::vector<NodeIdentityEntry> ReadNodeIdentities(std::span<const std::uint8_t> bytes,
                                                  const QUILL_NODE_SNAPSHOT& header);

}  // namespace quill
