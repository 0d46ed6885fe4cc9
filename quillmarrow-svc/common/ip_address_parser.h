#pragma once

// Address text to bytes with the rules of the platform's inet_pton: IPv4 as
// exactly four dotted decimal parts of 0..255 without leading zeros; IPv6 as
// up to eight groups of one to four hex digits with at most one "::" that
// stands for at least one zero group, optionally ending in a dotted IPv4
// address. No brackets, ports, zones or white space. Pure computation.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quill {

// The four address bytes in network order.
std::optional<std::array<std::uint8_t, 4>> ParseIpv4Text(std::string_view text);
// The sixteen address bytes in network order.
std::optional<std::array<std::uint8_t, 16>> ParseIpv6Text(std::string_view text);

}  // namespace quill
