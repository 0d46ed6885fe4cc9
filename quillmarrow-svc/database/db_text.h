// Time, text and address helpers of the database code. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ip_address_key.h"

namespace quill {

// Wall-clock time in whole seconds since 1970-01-01 UTC, from the platform's
// precise system time (truncated).
std::int64_t UnixTimeNow();

// The low byte of each code unit; for texts known to be ASCII.
std::string NarrowAscii(std::u16string_view text);

// The UTF-8 form of a text, no value when it is not valid UTF-16. ASCII
// text (nearly every SID and path) is narrowed unit by unit, without the
// general conversion.
std::optional<std::string> Utf8Form(std::u16string_view text);

// The text without leading and trailing spaces, tabs, line and page breaks.
std::string_view TrimSpaceCharacters(std::string_view text);

// Two lower-case hex digits per byte, no separators.
std::string LowerHex(const std::uint8_t* bytes, std::size_t count);

// Family 4 with at least 4 bytes: dotted IPv4; family 6 with at least 16
// bytes: IPv6 text; other input with bytes: LowerHex; no bytes: "<none>".
std::string AddressText(const std::uint8_t* bytes, std::size_t count, std::int32_t family);

// LowerHex of the value's 4 little-endian bytes followed by the bytes (at
// most 32 of them are used).
std::string AddressKeyHex(std::uint32_t value, const std::uint8_t* bytes, std::size_t count);

// 4 for family 4, otherwise 16.
std::size_t AddressLength(std::int32_t family);

// True when there are bytes and bit 0x02 of the first is set.
bool IsLocallyAdministeredMac(const std::uint8_t* bytes, std::size_t count);

std::uint64_t IpAddressKeyHash(const IpAddressKey& key);

// Hasher for unordered containers keyed by IpAddressKey.
struct IpAddressKeyHasher {
  std::size_t operator()(const IpAddressKey& key) const noexcept {
    return static_cast<std::size_t>(IpAddressKeyHash(key));
  }
};

}  // namespace quill
