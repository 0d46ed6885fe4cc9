// The check every reader of a driver node snapshot starts with (the output
// of IOCTL_QUILL_GET_NODE_DATA: a 240-byte QUILL_NODE_SNAPSHOT header, then
// the application, instance, flow, identity and name sections).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quilldrv/control_interface.h"

namespace quill {

// The header of `bytes`, or nothing unless they hold a consistent snapshot:
// at least 240 bytes, totalSize equal to the byte count, and every section
// whose count (namesLength for the names) is not 0 at an offset of at least
// 240 and at most the byte count, aligned (8 for applications, instances
// and flows, 4 for identities, 2 for names) and with room for all its
// records. A section whose count is 0 is not looked at. Never throws.
std::optional<QUILL_NODE_SNAPSHOT> GetNodeSnapshotHeader(std::span<const std::uint8_t> bytes);

}  // namespace quill
