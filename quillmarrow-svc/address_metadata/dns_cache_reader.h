// Reads the Windows DNS client cache through WMI (MSFT_DNSClientCache in
// ROOT\StandardCimv2). Runs on a thread that has joined the COM
// multithreaded apartment; each call makes its own connection.
#pragma once

#include <vector>

#include "address_metadata/dns_cache_records.h"

namespace quill {

// Every instance with a Name and Data, in the order WMI gives them; the read
// ends at the end of the results or at a Next that returns no object (a
// 5000 ms time-out). Throws platform::HresultError with the failing step's
// text ("Failed to create WMI locator", "Failed to connect to DNS client CIM
// namespace", "Failed to configure DNS client CIM proxy security", "Failed
// to query DNS client cache", "Failed to enumerate DNS client cache").
std::vector<DnsClientCacheEntry> ReadDnsClientCache();

}  // namespace quill
