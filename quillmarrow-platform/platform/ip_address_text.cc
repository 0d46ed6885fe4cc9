#include "platform/ip_address_text.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>

#include "platform/text.h"

namespace quill::platform {

namespace {

std::string Dotted(const std::uint8_t* b) { return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]); }

}  // namespace

std::u16string Ipv4AddressToString(std::span<const std::uint8_t, 4> address) {
  return Utf8ToUtf16(Dotted(address.data()));
}

std::u16string Ipv6AddressToString(std::span<const std::uint8_t, 16> address) {
  const std::uint8_t* b = address.data();
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
  const bool leadingZero = std::all_of(groups, groups + 5, [](std::uint16_t g) { return g == 0; });
  const bool mapped = leadingZero && groups[5] == 0xFFFF;
  const bool compatible = leadingZero && groups[5] == 0 && (groups[6] != 0 || groups[7] > 1);
  if (mapped || compatible) return Utf8ToUtf16((mapped ? "::ffff:" : "::") + Dotted(b + 12));
  int bestStart = -1;
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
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
  return Utf8ToUtf16(out);
}

bool InetPton(std::uint16_t family, std::string_view text, std::array<std::uint8_t, 16>* bytes) {
  if (text.size() > 64 || text.find('\0') != std::string_view::npos) return false;
  const std::string terminated(text);
  bytes->fill(0);
  if (family == 2) return inet_pton(AF_INET, terminated.c_str(), bytes->data()) == 1;
  if (family == 23) return inet_pton(AF_INET6, terminated.c_str(), bytes->data()) == 1;
  return false;
}

}  // namespace quill::platform
