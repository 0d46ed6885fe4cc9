// Groups connection rows by connection identity (application identity,
// user, direction, zone, kind, family, protocol, both addresses and the
// service port) and sums their bytes and connections, for the connection
// identity report and the breakdown.
//
// An accumulator belongs to one report build on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/fnv1a.h"
#include "statistics/cnn_identity_filter.h"
#include "statistics/cnn_stats_row_view.h"

namespace quill {

struct CnnIdentityGroupKey {
  std::int64_t appIdentityId = 0;
  std::u16string userSid;
  std::int32_t direction = 0;
  std::int32_t zone = 0;
  std::int32_t kind = 0;
  std::int32_t family = 0;
  std::int32_t protocol = 0;
  std::array<std::uint8_t, 16> localAddress{};
  std::array<std::uint8_t, 16> remoteAddress{};
  // The remote port of an outbound row, the local port of an inbound one.
  std::int32_t servicePort = 0;

  friend bool operator==(const CnnIdentityGroupKey&, const CnnIdentityGroupKey&) = default;
};

// FNV-1a 64 over every field of the key.
struct CnnIdentityGroupKeyHash {
  std::size_t operator()(const CnnIdentityGroupKey& key) const noexcept;
};

struct CnnIdentityGroupTotals {
  std::uint64_t inboundBytes = 0;   // saturating
  std::uint64_t outboundBytes = 0;  // saturating
  std::unordered_set<std::uint64_t, Fnv1aIdHash> flowIds;  // distinct ids above 0
  std::uint64_t rowsWithoutFlowId = 0;

  // Distinct flows plus the rows that name none.
  std::uint64_t ConnectionCount() const { return flowIds.size() + rowsWithoutFlowId; }
};

using CnnIdentityGroups = std::unordered_map<CnnIdentityGroupKey, CnnIdentityGroupTotals, CnnIdentityGroupKeyHash>;

class CnnIdentityAccumulator {
 public:
  explicit CnnIdentityAccumulator(CnnIdentityFilter filter) : filter_(std::move(filter)) {}

  // Adds the row to its group unless it has no bytes or the filter does not
  // match it.
  void Add(const CnnStatsRowView& row);

  const CnnIdentityFilter& Filter() const { return filter_; }
  const CnnIdentityGroups& Groups() const { return groups_; }
  // Hands the groups over; the accumulator is left empty.
  CnnIdentityGroups TakeGroups();

 private:
  CnnIdentityFilter filter_;
  CnnIdentityGroups groups_;
};

}  // namespace quill
