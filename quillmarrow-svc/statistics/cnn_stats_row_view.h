// A read-only view of one connection row, whether it comes from the
// tracker's pending buckets (CnnStatsRow) or from the store's report scan
// (CnnStatsReportRow), so that the filter and the accumulators read both
// alike. A view borrows the row's SID text: it lives no longer than the row.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "database/traffic_stats_records.h"

namespace quill {

struct CnnStatsRowView {
  std::int64_t appIdentityId = 0;
  std::int64_t appId = 0;
  std::uint64_t flowId = 0;  // the driver's flow id; 0 when it gave none
  std::u16string_view userSid;
  std::int32_t direction = 0;  // 0 inbound, 1 outbound
  std::int32_t zone = 0;
  std::int32_t kind = 0;
  std::int32_t family = 0;
  std::int32_t protocol = 0;
  std::array<std::uint8_t, 16> localAddress{};
  std::array<std::uint8_t, 16> remoteAddress{};
  std::int32_t localPort = 0;
  std::int32_t remotePort = 0;
  std::int64_t bucketStart = 0;
  std::int64_t bucketEnd = 0;
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
};

namespace detail {
template <typename Row>
CnnStatsRowView ViewOfCnnRow(const Row& row) {
  return CnnStatsRowView{row.appIdentityId, row.appId,       row.drvFlowId,  row.userSid,   row.direction,
                         row.zone,          row.kind,        row.addressFamily, row.protocol, row.localAddr,
                         row.remoteAddr,    row.localPort,   row.remotePort, row.bucketStart, row.bucketEnd,
                         row.inboundBytes,  row.outboundBytes};
}
}  // namespace detail

inline CnnStatsRowView ViewOf(const CnnStatsRow& row) { return detail::ViewOfCnnRow(row); }
inline CnnStatsRowView ViewOf(const CnnStatsReportRow& row) { return detail::ViewOfCnnRow(row); }

}  // namespace quill
