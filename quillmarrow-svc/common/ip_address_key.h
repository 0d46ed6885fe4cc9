// The key of an address lookup: family 4 or 6 and 16 address bytes (IPv4 in
// the first four, the rest zero, so that equal addresses give equal keys).
// Maps keyed by it hash with IpAddressKeyHash (database/db_text.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quill {

struct IpAddressKey {
  std::int32_t addressFamily = 0;  // 4 or 6; other values are ignored by lookups
  std::array<std::uint8_t, 16> address{};

  friend bool operator==(const IpAddressKey&, const IpAddressKey&) = default;
};

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 key it stands
// for, so that every source files such an address under one key; any other
// key unchanged.
constexpr IpAddressKey MapIpv4MappedKey(IpAddressKey key) {
  if (key.addressFamily != 6) return key;
  for (int i = 0; i < 10; ++i) {
    if (key.address[i] != 0) return key;
  }
  if (key.address[10] != 0xFF || key.address[11] != 0xFF) return key;
  IpAddressKey mapped;
  mapped.addressFamily = 4;
  for (int i = 0; i < 4; ++i) mapped.address[i] = key.address[12 + i];
  return mapped;
}

// fe80::/10: such an address means something only on one interface, its scope.
constexpr bool IsLinkLocalIpv6(std::span<const std::uint8_t, 16> address) {
  return address[0] == 0xFE && (address[1] & 0xC0) == 0x80;
}

// Whether the meaningful bytes (4 for family 4, else 16) are all zero
// (0.0.0.0, ::): no address to name.
constexpr bool IsUnspecifiedAddress(const IpAddressKey& key) {
  const int length = key.addressFamily == 4 ? 4 : 16;
  for (int i = 0; i < length; ++i) {
    if (key.address[i] != 0) return false;
  }
  return true;
}

}  // namespace quill
