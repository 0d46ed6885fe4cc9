// The DNS client's completed-query event (event 3008) as address-name
// records: the parser of its user data and the rules that turn one query
// into "dnsQuery" records. The user data comes from the event stream and is
// read as untrusted. Pure computation; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip_address_key.h"
#include "database/ip_metadata_record.h"

namespace quill {

struct DnsQueryCompletedEvent {
  std::u16string queryName;
  std::uint32_t queryType = 0;
  std::uint64_t queryOptions = 0;
  std::uint32_t queryStatus = 0;
  std::u16string queryResults;
};

// The fields in order: QueryName (NUL-terminated UTF-16LE), QueryType
// (u32), QueryOptions (u64), QueryStatus (u32), QueryResults
// (NUL-terminated UTF-16LE). Nothing when the data is empty, a text lacks
// its terminator or a number is cut short. Bytes after the last field are
// ignored.
std::optional<DnsQueryCompletedEvent> ParseDnsQueryCompletedEvent(std::span<const std::uint8_t> userData);

// IPv4 dotted text (family 4), else IPv6 text (family 6); an IPv4-mapped
// IPv6 address gives its IPv4 key. Nothing for anything else.
std::optional<IpAddressKey> ParseWideIpAddress(std::u16string_view text);

// The records of one completed A or AAAA query at `now` (Unix seconds):
// per answered address one record of the query name (92), or with a
// distinct CNAME target a "CNAME" record of the query name (92) and one of
// the target (90); every record expires at now + 300. At most 64
// addresses are taken.
std::vector<IpMetadataRecord> DnsQueryEventToRecords(const DnsQueryCompletedEvent& event, std::int64_t now);

}  // namespace quill
