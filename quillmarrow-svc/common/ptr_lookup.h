// Reverse lookups: the PTR name of an address through the machine's DNS
// client, for the address names and the local-device discovery.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace quill {

// "d.c.b.a.in-addr.arpa" for IPv4 (family 4, the first four bytes), the 32
// nibbles low first and lower-case hex, then "ip6.arpa" for IPv6 (family
// 6); empty for another family.
std::string BuildReverseLookupName(std::int32_t family, std::span<const std::uint8_t, 16> address);

// The name of the first PTR record of the address, empty when there is none
// or the lookup fails. Waits for the answer in 250 ms steps; after each step
// it asks `cancel`, and when that says true it cancels the query and returns
// empty once the query has ended. Blocks the calling thread.
std::u16string QueryPtrName(std::int32_t family, std::span<const std::uint8_t, 16> address,
                            const std::function<bool()>& cancel);

}  // namespace quill
