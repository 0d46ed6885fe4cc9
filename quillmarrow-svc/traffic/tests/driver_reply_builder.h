// Driver snapshot replies laid out byte by byte from the driver's record
// tables (offsets written out here, not taken from the shared header), for
// the readers' tests. Each builder gives a consistent reply; tests then
// break one field with PutU32 / PutU64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/tests/le_bytes.h"

namespace quill::testing {

// Node snapshot header offsets.
inline constexpr std::size_t kNodeTotalSize = 0, kNodeNameCount = 4, kNodeAppCount = 8, kNodeInstanceCount = 12,
                             kNodeFlowCount = 16, kNodeIdentityCount = 20, kNodeNamesOffset = 24,
                             kNodeNamesLength = 28, kNodeAppsOffset = 32, kNodeInstancesOffset = 36,
                             kNodeFlowsOffset = 40, kNodeIdentitiesOffset = 44;

struct NodeIdentitySpec {
  std::uint32_t appId = 0;
  std::uint32_t nameIndex = 0;
  Bytes sid;  // identitySidLength is its size
};

struct NodeSnapshotSpec {
  std::uint32_t nameCount = 0;            // the driver's total
  std::vector<std::u16string> names;      // the names section (from knownNameCount on)
  std::vector<std::uint32_t> appIds;      // one 280-byte record each
  std::uint32_t instances = 0;            // 208-byte records
  std::uint32_t flows = 0;                // 248-byte records
  std::vector<NodeIdentitySpec> identities;  // 84-byte records
};

// Header, then applications, instances, flows, identities, names; the names
// section is padded to an even length only by its own entries.
Bytes NodeSnapshot(const NodeSnapshotSpec& spec);

// Realtime reply: 56-byte header, `rows` rows of 152 bytes.
Bytes RealtimeReply(std::uint32_t kind, std::uint32_t zone, std::uint32_t rows);

// Raw chart: 48-byte header, 4 x seconds samples.
Bytes NodeChartReply(std::uint32_t seconds, std::uint32_t head);
inline constexpr std::size_t kNodeChartScope = 4, kNodeChartSeconds = 16, kNodeChartHead = 20,
                             kNodeChartLastSecond = 40;
// Chart range: 64-byte header, 4 x count samples.
Bytes ChartRangeReply(std::uint32_t count);
inline constexpr std::size_t kChartRangeVersion = 4, kChartRangeScope = 8, kChartRangeWindowReset = 12,
                             kChartRangeCount = 24, kChartRangeSeriesCount = 28, kChartRangeFirstSecond = 40,
                             kChartRangeLastSecond = 48, kChartRangeCompleteSecond = 56;

// Discard reply with a 56-byte (version 1) or 72-byte (version 2) header and
// `records` records of 120 bytes whose eventTime is 1000 + index.
struct DiscardReplySpec {
  bool version2 = true;
  std::uint32_t records = 0;
  std::uint64_t dropped = 0;
  std::uint64_t firstDrop = 0;
  std::uint64_t lastDrop = 0;
};
Bytes DiscardReply(const DiscardReplySpec& spec);
inline constexpr std::size_t kDiscardDropped = 24, kDiscardFirstDrop = 56, kDiscardLastDrop = 64;

// Reply evidence: 32-byte header and `records` records of 72 bytes whose
// flowId is 500 + index.
Bytes ReplyEvidenceReply(std::uint32_t records, std::uint64_t driverSession, std::uint64_t overwritten);

}  // namespace quill::testing
