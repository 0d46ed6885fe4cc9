// The service's copy of the driver's name table (entry i is the image path
// that nameIndex i of a node snapshot denotes), brought up to date from the
// names section of one node snapshot.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quilldrv/control_interface.h"

namespace quill {

// Updates `names` from the snapshot `bytes` with its checked `header`
// (GetNodeSnapshotHeader). `queriedNameCount` is the knownNameCount the
// query was sent with: the names section starts at that entry, whatever
// `names` holds by now.
//
// - A driver count below queriedNameCount means the driver's table started
//   over (the driver was reloaded): `names` is emptied, so that the next
//   query asks for every name again.
// - Otherwise the entries of the section that `names` lacks are appended.
//   Entries it already holds are skipped: another snapshot that overlapped
//   this one may have appended them since the query was sent, and appending
//   them again would shift every later index. When `names` holds fewer
//   entries than the query named (it was emptied meanwhile), the section
//   cannot be placed and `names` stays as it is.
// Entries are {u16 count of UTF-16 units, the units}; reading stops at the
// end of the section or at the driver's count.
void UpdateNodeNameTable(std::span<const std::uint8_t> bytes, const QUILL_NODE_SNAPSHOT& header,
                         std::uint32_t queriedNameCount, std::vector<std::u16string>& names);

}  // namespace quill
