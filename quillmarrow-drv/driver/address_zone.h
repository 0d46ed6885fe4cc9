// Zone classification of a remote address: QUILL_FLOW_INTERNET (0x1) when
// it is not in the local network, QUILL_FLOW_LOOPBACK (0x2) for loopback.
// The zone index of counters and charts is the 0x1 bit. The configured
// local prefixes (settings group 0x20) count as local network.
#pragma once

#include <cstdint>

namespace quill::drv {

// Zone flags of `address` (16 bytes, IPv4 in the first four) of IP version
// 4 or 6; 0 for other versions. Takes the local-prefix lock (which nests
// inside the traffic-table lock).
std::uint32_t ClassifyAddressZone(std::uint32_t ipVersion, const std::uint8_t* address);

// True when `address` lies inside a configured prefix of `family` (4 or 6).
bool IsLocalPrefixAddress(std::uint32_t family, const std::uint8_t* address);

// True when the first `prefixLength` bits of the two addresses are equal.
bool PrefixMatches(const std::uint8_t* address, const std::uint8_t* prefix, std::uint32_t prefixLength);

}  // namespace quill::drv
