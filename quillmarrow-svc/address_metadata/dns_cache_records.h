// The DNS client cache as address-name records ("dnsCache"). Pure
// computation; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/ip_metadata_record.h"

namespace quill {

// One MSFT_DNSClientCache instance as read.
struct DnsClientCacheEntry {
  std::string name;  // UTF-8
  std::string data;
  std::int32_t type = 0;
  std::int32_t status = 0;
  std::uint32_t timeToLive = 0;
};

// At `now` (Unix seconds), of the entries with status 0: each A or AAAA
// entry with a usable, non-zero address gives one record (90, expiring
// after its TTL); each CNAME alias of an address entry's name gives one
// "CNAME" record per address of its target (85, expiring after the smaller
// TTL, the alias's only when not 0). Only one alias level is followed.
// Address records first, in cache order, then alias records in alias order.
// IPv4-mapped addresses give IPv4 records.
std::vector<IpMetadataRecord> DnsCacheEntriesToRecords(const std::vector<DnsClientCacheEntry>& entries,
                                                       std::int64_t now);

}  // namespace quill
