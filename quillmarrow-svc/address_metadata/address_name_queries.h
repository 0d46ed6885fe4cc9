// The UI's two address-name requests over the stored address metadata:
// "dns.query_ip_metadata" (a page of every stored name) and
// "dns.lookup_ip_names" (the names of up to 256 addresses around a time).
// They only read the database; any thread (the database serialises).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/ip_metadata_records.h"

namespace quill {

class AppDb;

inline constexpr std::size_t kMaxLookupAddresses = 256;
inline constexpr std::size_t kMaxNamesPerAddress = 8;
inline constexpr std::int64_t kLookupWindowSlackSeconds = 300;

// "dns.query_ip_metadata": the reply JSON for the request's keys
// "nameFilter", "source", "sortBy", "sortDirection", "offset", "limit".
// Throws what the database throws.
std::string HandleDnsQueryIpMetadata(AppDb& database, std::string_view json);

// "dns.lookup_ip_names": the reply JSON for "items" [{ip, firstSeen,
// lastSeen}]. Throws std::invalid_argument ("items must list at most 256
// addresses.", "Each item needs a valid IP address.") before reading the
// database, and what the database throws. IPv4-mapped addresses are looked
// up as IPv4, as every source stores them.
std::string HandleDnsLookupIpNames(AppDb& database, std::string_view json);

// The names of an address to show for the window [firstSeen, lastSeen]
// widened by 300 s (every name when lastSeen <= 0): rows in their given
// (best first) order, one per normalized name, at most 8.
std::vector<IpMetadataEntry> SelectIpNamesForWindow(const std::vector<IpMetadataEntry>& rows,
                                                    std::int64_t firstSeen, std::int64_t lastSeen);

}  // namespace quill
