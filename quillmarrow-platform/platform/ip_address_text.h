// Address text as the platform writes it (RtlIpv4AddressToStringW,
// RtlIpv6AddressToStringW): dotted decimal for IPv4; for IPv6 lower-case
// groups without leading zeros, the first longest run of two or more zero
// groups as "::", and an IPv4-mapped (::ffff:a.b.c.d) or IPv4-compatible
// (::a.b.c.d, not :: or ::1) address ending in dotted form.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <span>
#include <string>

namespace quill::platform {

std::u16string Ipv4AddressToString(std::span<const std::uint8_t, 4> address);
std::u16string Ipv6AddressToString(std::span<const std::uint8_t, 16> address);

// InetPtonA: dotted decimal (four parts) for kAfInet, IPv6 text without a
// zone for kAfInet6, into network-order bytes (IPv4 in the first four).
// False for other text or families.
bool InetPton(std::uint16_t family, std::string_view text, std::array<std::uint8_t, 16>* bytes);

}  // namespace quill::platform
