#include "database/db_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/text_conversion.h"
#include "platform/clock.h"
#include "platform/hex.h"
#include "platform/ip_address_text.h"
#include "platform/text.h"

namespace quill {

std::int64_t UnixTimeNow() {
  const std::int64_t fileTime = platform::ClockSource::Current().SystemTimeAsFileTime();
  return (fileTime - platform::kFileTimeUnixEpoch) / 10'000'000;
}

std::string NarrowAscii(std::u16string_view text) {
  std::string out(text.size(), '\0');
  std::transform(text.begin(), text.end(), out.begin(),
                 [](char16_t unit) { return static_cast<char>(unit & 0xFF); });
  return out;
}

std::optional<std::string> Utf8Form(std::u16string_view text) {
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0x80) return platform::Utf16ToUtf8Strict(text);
    out[i] = static_cast<char>(text[i]);
  }
  return out;
}

std::string_view TrimSpaceCharacters(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string LowerHex(const std::uint8_t* bytes, std::size_t count) {
  return platform::BytesToHex({bytes, count});
}

std::string AddressText(const std::uint8_t* bytes, std::size_t count, std::int32_t family) {
  if (bytes == nullptr || count == 0) return "<none>";
  if (family == 4 && count >= 4) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  if (family == 6 && count >= 16) {
    return WideToUtf8(platform::Ipv6AddressToString(std::span<const std::uint8_t, 16>(bytes, 16)));
  }
  return LowerHex(bytes, count);
}

std::string AddressKeyHex(std::uint32_t value, const std::uint8_t* bytes, std::size_t count) {
  const std::uint8_t prefix[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16),
                                  static_cast<std::uint8_t>(value >> 24)};
  return LowerHex(prefix, 4) + (bytes == nullptr ? std::string() : LowerHex(bytes, std::min<std::size_t>(count, 32)));
}

std::size_t AddressLength(std::int32_t family) { return family == 4 ? 4 : 16; }

bool IsLocallyAdministeredMac(const std::uint8_t* bytes, std::size_t count) {
  return bytes != nullptr && count > 0 && (bytes[0] & 0x02) != 0;
}

std::uint64_t IpAddressKeyHash(const IpAddressKey& key) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto family = static_cast<std::uint32_t>(key.addressFamily);
  for (int i = 0; i < 4; ++i) {
    h ^= (family >> (8 * i)) & 0xFF;
    h *= 0x100000001b3ULL;
  }
  for (std::uint8_t b : key.address) h ^= b + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

}  // namespace quill
