// Address text as the platform writes it (RtlIpv4AddressToStringW,
// RtlIpv6AddressToStringW): dotted decimal for IPv4; for IPv6 lower-case
// groups without leading zeros, the first longest run of two or more zero
// groups as "::", and an IPv4-mapped (::ffff:a.b.c.d) or IPv4-compatible
// (::a.b.c.d, not :: or ::1) address ending in dotted form.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quill::platform {

std::u16string Ipv4AddressToString(std::span<const std::uint8_t, 4> address);
std::u16string Ipv6AddressToString(std::span<const std::uint8_t, 16> address);

}  // namespace quill::platform
