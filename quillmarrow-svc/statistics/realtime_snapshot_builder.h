// Assembles one realtime snapshot from several checked driver realtime
// replies: the header's driver stamps, the rows with their applications'
// database ids, the row limit and the "latest" cut. Single-threaded; the
// caller serialises the driver queries it is fed from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quilldrv/control_interface.h"
#include "statistics/realtime_identity_map.h"
#include "traffic/realtime_snapshot_records.h"

namespace quill {

// A reply that CheckRealtimeSnapshotReply accepted, read in place; the
// bytes must outlive it.
class RealtimeReplyView {
 public:
  explicit RealtimeReplyView(std::span<const std::uint8_t> checkedReply);

  const QUILL_REALTIME_SNAPSHOT& Header() const { return header_; }
  std::size_t RowCount() const { return header_.rowCount; }
  QUILL_REALTIME_ROW Row(std::size_t index) const;
  // The bytes of row `index` (not aligned for the record).
  const std::uint8_t* RowData(std::size_t index) const;
  // The driver appIds of the rows after the first (the application rows of
  // a global reply).
  std::vector<std::uint32_t> AppIdsAfterFirst() const;

 private:
  std::span<const std::uint8_t> bytes_;
  QUILL_REALTIME_SNAPSHOT header_;
};

class RealtimeSnapshotBuilder {
 public:
  // A header with the fixed fields, `viewKind` and `zone` (the requested
  // zone: 0, 1 or 2), everything else 0.
  RealtimeSnapshotBuilder(std::uint32_t viewKind, std::uint32_t zone);

  // The first reply sets the driver's start time, reset generation and last
  // reset time; a later one with another start time or reset generation
  // throws std::runtime_error "Traffic totals changed during the snapshot.
  // Refresh to try again.". The snapshot time becomes the largest seen.
  void TakeStamps(const QUILL_REALTIME_SNAPSHOT& reply);

  // Adds `row` behind its application's ids from `identities` (zeros when
  // it has none). A global row gets ids 0 and `zone` + 1 in place of its
  // id. Throws std::runtime_error "Realtime snapshot exceeds its memory
  // limit." when the snapshot already holds kRealtimeSnapshotMaxRows rows.
  void AppendRealtimeRow(const QUILL_REALTIME_ROW& row, bool isGlobalRow, std::uint32_t zone,
                         const RealtimeIdentityMap& identities);
  // Adds every row of `flows` (a flow reply) as AppendRealtimeRow does,
  // copied once from the reply's bytes; the ids are looked up once for each
  // run of rows of one application. Throws as AppendRealtimeRow when they
  // would pass the row limit.
  void AppendFlowRows(const RealtimeReplyView& flows, const RealtimeIdentityMap& identities);
  // Room for `count` more rows (never past the row limit) before a reply's
  // rows are appended, so that a large reply moves the rows once.
  void ReserveRows(std::size_t count);

  // With more than `latest` rows: keeps the `latest` most recently active
  // (largest of the two last-byte times and the first-seen time; the larger
  // id first among equals), in that order. Otherwise the rows stay as they
  // are.
  void KeepLatest(std::size_t latest);

  RealtimeSnapshotHeader& Header() { return header_; }
  const RealtimeRows& Rows() const { return rows_; }
  RealtimeRows TakeRows() { return std::move(rows_); }

 private:
  RealtimeSnapshotHeader header_;
  bool stamped_ = false;
  RealtimeRows rows_;
};

}  // namespace quill
