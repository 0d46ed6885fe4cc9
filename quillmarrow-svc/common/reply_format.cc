#include "common/reply_format.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/ip_address_parser.h"
#include "common/text_conversion.h"
#include "platform/ip_address_text.h"
#include "platform/text.h"

namespace quill {
namespace {

constexpr std::size_t kMaxHardwareAddressBytes = 32;

// Each byte as two hex digits, separated by `separator`.
std::string JoinHexBytes(std::span<const std::uint8_t> bytes, char separator, bool upperCase) {
  constexpr char kLower[] = "0123456789abcdef";
  constexpr char kUpper[] = "0123456789ABCDEF";
  const char* digits = upperCase ? kUpper : kLower;
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += separator;
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

// A private range as its network in host order and prefix length.
struct Ipv4Range {
  std::uint32_t network;
  int prefixLength;
};

constexpr std::array<Ipv4Range, 4> kPrivateRanges{{
    {0x0A000000, 8},   // 10.0.0.0/8
    {0xAC100000, 12},  // 172.16.0.0/12
    {0xC0A80000, 16},  // 192.168.0.0/16
    {0xA9FE0000, 16},  // 169.254.0.0/16
}};

}  // namespace

std::string FormatIpAddress(std::int32_t family, std::span<const std::uint8_t, 16> bytes) {
  if (family == 4) return platform::Utf16ToUtf8(platform::Ipv4AddressToString(bytes.first<4>()));
  if (family == 6) return platform::Utf16ToUtf8(platform::Ipv6AddressToString(bytes));
  return "<invalid>";
}

std::string FormatScopedIpAddress(std::int32_t family, std::span<const std::uint8_t, 16> bytes,
                                  std::uint32_t scopeId) {
  std::string text = FormatIpAddress(family == 4 ? 4 : 6, bytes);
  if (scopeId != 0) text += fmt::format("%{}", scopeId);
  return text;
}

bool ParseIpAddress(std::string_view text, IpAddressKey& key) {
  key = IpAddressKey{};
  if (const auto ipv4 = ParseIpv4Text(text)) {
    key.addressFamily = 4;
    std::copy(ipv4->begin(), ipv4->end(), key.address.begin());
    return true;
  }
  if (const auto ipv6 = ParseIpv6Text(text)) {
    key.addressFamily = 6;
    key.address = *ipv6;
    return true;
  }
  return false;
}

bool ParseIpv4HostOrder(std::string_view text, std::uint32_t& hostOrder) {
  const auto bytes = ParseIpv4Text(text);
  if (!bytes) return false;
  hostOrder = std::uint32_t{(*bytes)[0]} << 24 | std::uint32_t{(*bytes)[1]} << 16 |
              std::uint32_t{(*bytes)[2]} << 8 | std::uint32_t{(*bytes)[3]};
  return true;
}

bool IsPrivateIpv4(std::uint32_t hostOrder) {
  return std::any_of(kPrivateRanges.begin(), kPrivateRanges.end(), [hostOrder](const Ipv4Range& range) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefixLength);
    return (hostOrder & mask) == range.network;
  });
}

std::string FormatMacAddress(std::span<const std::uint8_t> bytes) {
  return JoinHexBytes(bytes.first(std::min(bytes.size(), kMaxHardwareAddressBytes)), ':', false);
}

std::string FormatHardwareAddress(const HardwareAddressRecord& record) {
  if (!record.hasAddress || record.length == 0) return "<none>";
  const std::size_t length = std::min<std::size_t>(record.length, kMaxHardwareAddressBytes);
  return JoinHexBytes(std::span(record.address).first(length), '-', true);
}

std::string FormatHresultError(const platform::HresultError& error) {
  return fmt::format("0x{:08X}: {}", static_cast<std::uint32_t>(error.code()), WideToUtf8(error.message()));
}

}  // namespace quill
