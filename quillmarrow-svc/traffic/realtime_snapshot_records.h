// The chunk format of a realtime snapshot, read by the desktop program: one
// RealtimeSnapshotHeader followed by rowCount RealtimeRow records,
// little-endian, no padding. The service builds the header and rows; the
// snapshot sessions fill in the paging fields (rowCount, totalRows, firstRow,
// token) and pass every other byte through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "common/default_init_allocator.h"
#include "quilldrv/control_interface.h"

namespace quill {

inline constexpr std::uint32_t kRealtimeSnapshotVersion = 1;
// Rows of one snapshot, and rows of one chunk: 80 + 6241 * 168 = 1048568
// bytes keeps a chunk inside the 1 MiB raw payload of a UI frame.
inline constexpr std::size_t kRealtimeSnapshotMaxRows = 99864;
inline constexpr std::size_t kRealtimeSnapshotMaxPageRows = 6241;

// viewKind values.
inline constexpr std::uint32_t kRealtimeApplicationView = 2;
inline constexpr std::uint32_t kRealtimeConnectionView = 4;

// A new header holds the fixed fields (magic, version, sizes) and zero
// elsewhere, as the snapshot handler starts it.
struct RealtimeSnapshotHeader {
  char magic[4] = {'Q', 'M', 'R', 'T'};
  std::uint32_t version = kRealtimeSnapshotVersion;
  std::uint32_t headerSize = 80;
  std::uint32_t rowSize = 168;
  std::uint32_t rowCount = 0;   // rows in this chunk
  std::uint32_t totalRows = 0;  // rows in the whole snapshot
  std::uint32_t firstRow = 0;   // index of this chunk's first row
  std::uint32_t viewKind = 0;   // kRealtimeApplicationView or kRealtimeConnectionView
  std::int64_t token = 0;       // paging cursor, from 1 upward
  std::uint64_t driverStartTime = 0;
  std::uint64_t resetGeneration = 0;
  std::uint64_t lastResetTime = 0;
  std::uint64_t snapshotTime = 0;  // 100-ns system time
  std::uint32_t zone = 0;          // 0 local network, 1 internet, 2 both
  std::uint32_t reserved = 0;
};

// One row: the database ids of the row's application (0 in global rows),
// then the driver's row.
struct RealtimeRow {
  std::int64_t appIdentityId;
  std::int64_t appId;
  QUILL_REALTIME_ROW entry;
};

// A snapshot's rows; growing them leaves the new rows unwritten, as the
// snapshot fills each one right after.
using RealtimeRows = std::vector<RealtimeRow, DefaultInitAllocator<RealtimeRow>>;

static_assert(std::is_trivially_copyable_v<RealtimeSnapshotHeader>);
static_assert(std::is_standard_layout_v<RealtimeSnapshotHeader>);
static_assert(sizeof(RealtimeSnapshotHeader) == 80);
static_assert(offsetof(RealtimeSnapshotHeader, version) == 4);
static_assert(offsetof(RealtimeSnapshotHeader, headerSize) == 8);
static_assert(offsetof(RealtimeSnapshotHeader, rowSize) == 12);
static_assert(offsetof(RealtimeSnapshotHeader, rowCount) == 16);
static_assert(offsetof(RealtimeSnapshotHeader, totalRows) == 20);
static_assert(offsetof(RealtimeSnapshotHeader, firstRow) == 24);
static_assert(offsetof(RealtimeSnapshotHeader, viewKind) == 28);
static_assert(offsetof(RealtimeSnapshotHeader, token) == 32);
static_assert(offsetof(RealtimeSnapshotHeader, driverStartTime) == 40);
static_assert(offsetof(RealtimeSnapshotHeader, resetGeneration) == 48);
static_assert(offsetof(RealtimeSnapshotHeader, lastResetTime) == 56);
static_assert(offsetof(RealtimeSnapshotHeader, snapshotTime) == 64);
static_assert(offsetof(RealtimeSnapshotHeader, zone) == 72);
static_assert(offsetof(RealtimeSnapshotHeader, reserved) == 76);

static_assert(std::is_trivially_copyable_v<RealtimeRow>);
static_assert(std::is_standard_layout_v<RealtimeRow>);
static_assert(sizeof(RealtimeRow) == 168);
static_assert(offsetof(RealtimeRow, appId) == 8);
static_assert(offsetof(RealtimeRow, entry) == 16);

static_assert(sizeof(RealtimeSnapshotHeader) + kRealtimeSnapshotMaxPageRows * sizeof(RealtimeRow) <= 1024 * 1024);

}  // namespace quill
