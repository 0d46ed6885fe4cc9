// The key of an address lookup: family 4 or 6 and 16 address bytes (IPv4 in
// the first four, the rest zero, so that equal addresses give equal keys).
// Maps keyed by it hash with IpAddressKeyHash (database/db_text.h).
#pragma once

#include <array>
#include <cstdint>

namespace quill {

struct IpAddressKey {
  std::int32_t addressFamily = 0;  // 4 or 6; other values are ignored by lookups
  std::array<std::uint8_t, 16> address{};

  friend bool operator==(const IpAddressKey&, const IpAddressKey&) = default;
};

}  // namespace quill
