#include "statistics/realtime_snapshot_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "traffic/driver_record_bytes.h"

namespace quill {
namespace {

std::uint64_t ActivityKey(const RealtimeRow& row) {
  return std::max({row.entry.lastByteTime[0], row.entry.lastByteTime[1], row.entry.firstSeen});
}

bool MoreRecent(const RealtimeRow& a, const RealtimeRow& b) {
  const std::uint64_t keyA = ActivityKey(a);
  const std::uint64_t keyB = ActivityKey(b);
  if (keyA != keyB) return keyA > keyB;
  return a.entry.id > b.entry.id;
}

}  // namespace

RealtimeReplyView::RealtimeReplyView(std::span<const std::uint8_t> checkedReply)
    : bytes_(checkedReply), header_(LoadRecord<QUILL_REALTIME_SNAPSHOT>(checkedReply, 0)) {}

QUILL_REALTIME_ROW RealtimeReplyView::Row(std::size_t index) const {
  return LoadRecord<QUILL_REALTIME_ROW>(bytes_, sizeof(QUILL_REALTIME_SNAPSHOT) + index * sizeof(QUILL_REALTIME_ROW));
}

const std::uint8_t* RealtimeReplyView::RowData(std::size_t index) const {
  return bytes_.data() + sizeof(QUILL_REALTIME_SNAPSHOT) + index * sizeof(QUILL_REALTIME_ROW);
}

std::vector<std::uint32_t> RealtimeReplyView::AppIdsAfterFirst() const {
  std::vector<std::uint32_t> appIds;
  if (RowCount() > 1) appIds.reserve(RowCount() - 1);
  for (std::size_t i = 1; i < RowCount(); ++i) appIds.push_back(Row(i).appId);
  return appIds;
}

RealtimeSnapshotBuilder::RealtimeSnapshotBuilder(std::uint32_t viewKind, std::uint32_t zone) {
  header_.viewKind = viewKind;
  header_.zone = zone;
}

void RealtimeSnapshotBuilder::TakeStamps(const QUILL_REALTIME_SNAPSHOT& reply) {
  if (!stamped_) {
    header_.driverStartTime = reply.driverStartTime;
    header_.resetGeneration = reply.resetGeneration;
    header_.lastResetTime = reply.lastResetTime;
    stamped_ = true;
  } else if (reply.driverStartTime != header_.driverStartTime || reply.resetGeneration != header_.resetGeneration) {
    throw std::runtime_error("Traffic totals changed during the snapshot. Refresh to try again.");
  }
  header_.snapshotTime = std::max(header_.snapshotTime, reply.snapshotTime);
}

void RealtimeSnapshotBuilder::AppendRealtimeRow(const QUILL_REALTIME_ROW& row, bool isGlobalRow, std::uint32_t zone,
                                                const RealtimeIdentityMap& identities) {
  if (rows_.size() >= kRealtimeSnapshotMaxRows) {
    throw std::runtime_error("Realtime snapshot exceeds its memory limit.");
  }
  RealtimeRow& added = rows_.emplace_back(RealtimeRow{0, 0, row});
  if (isGlobalRow) {
    added.entry.id = std::uint64_t{zone} + 1;
    return;
  }
  const RealtimeAppIds ids = RealtimeIdsOf(identities, row.appId);
  added.appIdentityId = ids.appIdentityId;
  added.appId = ids.appId;
}

void RealtimeSnapshotBuilder::AppendFlowRows(const RealtimeReplyView& flows, const RealtimeIdentityMap& identities) {
  const std::size_t count = flows.RowCount();
  if (count > kRealtimeSnapshotMaxRows - rows_.size()) {
    throw std::runtime_error("Realtime snapshot exceeds its memory limit.");
  }
  ReserveRows(count);
  const std::size_t first = rows_.size();
  rows_.resize(first + count);
  std::uint32_t idsOf = 0;
  RealtimeAppIds ids;
  for (std::size_t k = 0; k < count; ++k) {
    RealtimeRow& added = rows_[first + k];
    std::memcpy(&added.entry, flows.RowData(k), sizeof added.entry);
    if (k == 0 || added.entry.appId != idsOf) {
      idsOf = added.entry.appId;
      ids = RealtimeIdsOf(identities, idsOf);
    }
    added.appIdentityId = ids.appIdentityId;
    added.appId = ids.appId;
  }
}

void RealtimeSnapshotBuilder::ReserveRows(std::size_t count) {
  const std::size_t wanted = std::min(rows_.size() + count, kRealtimeSnapshotMaxRows);
  if (wanted <= rows_.capacity()) return;
  rows_.reserve(std::max(wanted, std::min(2 * rows_.capacity(), kRealtimeSnapshotMaxRows)));
}

void RealtimeSnapshotBuilder::KeepLatest(std::size_t latest) {
  if (rows_.size() <= latest) return;
  std::partial_sort(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(latest), rows_.end(), MoreRecent);
  rows_.resize(latest);
}

}  // namespace quill
