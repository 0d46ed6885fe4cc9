// The flow records of a node snapshot that connection statistics look at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quilldrv/control_interface.h"
#include "traffic/driver_record_bytes.h"
#include "traffic/node_snapshot_header.h"

namespace quill {

// Calls visit(const QUILL_NODE_FLOW&) for each flow record of `snapshot`, in
// record order, that is neither loopback nor listening; such flows never
// count towards connection history. Visits nothing when the header is
// refused or lists no flows, and stops at a record that would pass the end
// of the bytes.
template <typename Visit>
void ForEachCountedFlow(std::span<const std::uint8_t> snapshot, Visit&& visit) {
  constexpr std::uint32_t kListenKind = 3;
  const auto header = GetNodeSnapshotHeader(snapshot);
  if (!header || header->flowCount == 0 || header->flowsOffset >= snapshot.size()) return;
  for (std::uint32_t i = 0; i < header->flowCount; ++i) {
    const std::size_t offset = header->flowsOffset + std::size_t{i} * sizeof(QUILL_NODE_FLOW);
    if (!RecordsFit<QUILL_NODE_FLOW>(snapshot, offset)) return;
    const auto flow = LoadRecord<QUILL_NODE_FLOW>(snapshot, offset);
    if ((flow.flags & QUILL_FLOW_LOOPBACK) != 0 || flow.flowKind == kListenKind) continue;
    visit(flow);
  }
}

}  // namespace quill
