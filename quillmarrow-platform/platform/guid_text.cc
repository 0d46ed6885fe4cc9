#include "platform/guid_text.h"

#include <cstdio>

namespace quill::platform {

std::string GuidToText(const Guid& g) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2,
                g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                g.data4[7]);
  return text;
}

namespace {

std::optional<std::uint64_t> Hex(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(d);
  }
  return value;
}

}  // namespace

std::optional<Guid> GuidFromText(std::string_view t) {
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
      t[24] != '-')
    return std::nullopt;
  auto d1 = Hex(t.substr(1, 8));
  auto d2 = Hex(t.substr(10, 4));
  auto d3 = Hex(t.substr(15, 4));
  if (!d1 || !d2 || !d3) return std::nullopt;
  Guid g{static_cast<std::uint32_t>(*d1), static_cast<std::uint16_t>(*d2), static_cast<std::uint16_t>(*d3), {}};
  for (std::size_t i = 0; i < 8; ++i) {
    auto b = Hex(t.substr(i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2), 2));
    if (!b) return std::nullopt;
    g.data4[i] = static_cast<std::uint8_t>(*b);
  }
  return g;
}

}  // namespace quill::platform
