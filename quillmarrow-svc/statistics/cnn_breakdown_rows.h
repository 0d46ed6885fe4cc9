// The rows of the connection breakdown's five groups, built from an
// accumulator's sums, and their three sort orders. Stateless; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ip_address_key.h"
#include "database/db_text.h"
#include "database/ip_metadata_records.h"
#include "statistics/cnn_breakdown_accumulator.h"

namespace quill {

struct CnnBreakdownRow {
  std::string key;
  std::string label;
  std::uint64_t receivedBytes = 0;
  std::uint64_t sentBytes = 0;
  bool hasProtocolPort = false;  // the port rows
  std::int32_t protocol = 0;
  std::int32_t port = 0;
  std::string protocolLabel;
  std::string portServiceName;  // the port rows' registry entry, each may be empty
  std::string portServiceDescription;
  std::string portServiceTransport;
  std::string remoteAddress;  // the remote-address rows
  std::string remoteName;     // best stored name, may be empty
  std::vector<std::string> remoteNames;
  std::string remoteNameSource;
  std::int32_t remoteNameConfidence = 0;
};

// One group in the orders of the modes "both", "received" and "sent".
struct CnnBreakdownGroup {
  std::vector<CnnBreakdownRow> both;
  std::vector<CnnBreakdownRow> received;
  std::vector<CnnBreakdownRow> sent;
};

using IpMetadataByAddress = std::unordered_map<IpAddressKey, std::vector<IpMetadataEntry>, IpAddressKeyHasher>;

// "ICMP", "TCP", "UDP", "ICMPv6", otherwise "Protocol <number>".
std::string ProtocolLabel(std::int32_t protocol);

// Keyed and labelled by the address text, named by the stored names at
// `now` (Unix seconds).
std::vector<CnnBreakdownRow> BuildRemoteIpBreakdownRows(const CnnBreakdownAccumulator& accumulator,
                                                        const IpMetadataByAddress& names, std::int64_t now);
// Keyed "tcp:443", labelled "https (443)" when the registry names the port.
std::vector<CnnBreakdownRow> BuildPortBreakdownRows(
    const std::unordered_map<ProtocolPortKey, BreakdownByteSums, ProtocolPortKeyHash>& ports);
std::vector<CnnBreakdownRow> BuildProtocolBreakdownRows(const CnnBreakdownAccumulator& accumulator);
// Keyed by the SID ("<none>" for rows without one), labelled by its account
// name from `names` (SID -> UTF-8 name) when known.
std::vector<CnnBreakdownRow> BuildUserBreakdownRows(const CnnBreakdownAccumulator& accumulator,
                                                    const std::map<std::u16string, std::string>& names);

// The three orders of `rows`, each by its byte sum descending, then by
// label ascending (byte order).
CnnBreakdownGroup SortBreakdownGroup(std::vector<CnnBreakdownRow> rows);

}  // namespace quill
