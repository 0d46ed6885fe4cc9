#pragma once

// Texts of reply values: addresses, hardware addresses and error codes, and
// the address readers of request parameters. Formatters never fail: a value
// that cannot be shown gives a fixed placeholder. Stateless; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "common/ip_address_key.h"

namespace quill {

// Dotted decimal of the first four bytes for family 4, the platform's IPv6
// text of all sixteen for family 6, "<invalid>" for any other family.
std::string FormatIpAddress(std::int32_t family, std::span<const std::uint8_t, 16> bytes);

// The platform's numeric text of the address: the first four bytes for
// family 4, all sixteen as IPv6 for any other family; then "%" and the
// decimal scope id unless it is 0.
std::string FormatScopedIpAddress(std::int32_t family, std::span<const std::uint8_t, 16> bytes,
                                  std::uint32_t scopeId);

// A dotted-quad IPv4 address (family 4), else IPv6 text (family 6), with the
// platform's text-to-address rules (no brackets, port or zone). `key` is
// zeroed first; false when neither form parses.
bool ParseIpAddress(std::string_view text, IpAddressKey& key);

// A dotted-quad IPv4 address only, in host byte order.
bool ParseIpv4HostOrder(std::string_view text, std::uint32_t& hostOrder);

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 and 169.254.0.0/16 (link-local).
bool IsPrivateIpv4(std::uint32_t hostOrder);

// The first min(bytes.size(), 32) bytes as lower-case hex pairs joined by ':';
// empty for no bytes.
std::string FormatMacAddress(std::span<const std::uint8_t> bytes);

// A hardware address as the adapter and neighbour tables report it.
struct HardwareAddressRecord {
  bool hasAddress = false;
  std::array<std::uint8_t, 32> address{};
  std::uint32_t length = 0;  // may claim more than the 32 bytes held
};

// "<none>" without an address or with length 0; else the first
// min(length, 32) bytes as upper-case hex pairs joined by '-'.
std::string FormatHardwareAddress(const HardwareAddressRecord& record);

// "0x{:08X}: {}": the HRESULT as an unsigned 32-bit value and the error's own
// message in UTF-8 (empty when it carries none).
std::string FormatHresultError(const platform::HresultError& error);

}  // namespace quill
