// Sums connection rows into the five groups of the connection breakdown:
// remote addresses, remote ports (outbound rows), local ports (inbound
// rows), IP protocols and users.
//
// An accumulator belongs to one report build on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/ip_address_key.h"
#include "database/db_text.h"
#include "statistics/cnn_stats_row_view.h"

namespace quill {

// Bytes of one breakdown entry; both sums stick at 2^64 - 1.
struct BreakdownByteSums {
  std::uint64_t receivedBytes = 0;
  std::uint64_t sentBytes = 0;
};

struct ProtocolPortKey {
  std::int32_t protocol = 0;
  std::int32_t port = 0;

  friend bool operator==(const ProtocolPortKey&, const ProtocolPortKey&) = default;
};

struct ProtocolPortKeyHash {
  std::size_t operator()(const ProtocolPortKey& key) const noexcept;
};

// FNV-1a 64 over the SID's UTF-16 code units, low byte first.
struct UserSidHash {
  std::size_t operator()(const std::u16string& sid) const noexcept;
};

struct CnnBreakdownAccumulator {
  std::unordered_map<IpAddressKey, BreakdownByteSums, IpAddressKeyHasher> remoteIps;
  std::unordered_map<ProtocolPortKey, BreakdownByteSums, ProtocolPortKeyHash> remotePorts;
  std::unordered_map<ProtocolPortKey, BreakdownByteSums, ProtocolPortKeyHash> localPorts;
  std::unordered_map<std::int32_t, BreakdownByteSums> protocols;
  std::unordered_map<std::u16string, BreakdownByteSums, UserSidHash> users;
};

// Adds the row's bytes to its entry of every group it belongs to; a row
// without bytes belongs to none.
void AccumulateCnnRow(CnnBreakdownAccumulator& accumulator, const CnnStatsRowView& row);

}  // namespace quill
