// The remote addresses of the connections a node snapshot lists, for the
// reverse lookups and the local-device loop.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/ip_address_key.h"

namespace quill {

// The remote address of every flow record of `snapshot` that is neither
// loopback nor listening and whose ipVersion is 4 or 6 (an IPv4 key keeps
// only the first four address bytes), sorted by family and then by the
// address bytes compared as unsigned bytes, without duplicates. Empty when
// the header is refused or lists no flows. Never throws except for memory.
std::vector<IpAddressKey> CollectPeerAddresses(std::span<const std::uint8_t> snapshot);

}  // namespace quill
