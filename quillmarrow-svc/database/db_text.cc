#include "database/db_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/clock.h"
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

std::string LowerHex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

namespace {

// The platform's IPv6 text form: lower-case groups without leading zeros,
// the first longest run of two or more zero groups written "::", and an
// IPv4-mapped or IPv4-compatible address ending in dotted form.
std::string Ipv6Text(const std::uint8_t* b) {
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
  const bool leadingZero = std::all_of(groups, groups + 5, [](std::uint16_t g) { return g == 0; });
  const bool mapped = leadingZero && groups[5] == 0xFFFF;
  const bool compatible = leadingZero && groups[5] == 0 && (groups[6] != 0 || groups[7] > 1);
  if (mapped || compatible) {
    return fmt::format("::{}{}.{}.{}.{}", mapped ? "ffff:" : "", b[12], b[13], b[14], b[15]);
  }
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) bestStart = i, bestLength = j - i;
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

}  // namespace

std::string AddressText(const std::uint8_t* bytes, std::size_t count, std::int32_t family) {
  if (bytes == nullptr || count == 0) return "<none>";
  if (family == 4 && count >= 4) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  if (family == 6 && count >= 16) return Ipv6Text(bytes);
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
