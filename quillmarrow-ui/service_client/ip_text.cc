#include "service_client/ip_text.h"

#include <cstddef>

namespace quill::ui_lib::service_client {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsIpv4Part(std::string_view part) {
  if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
  int value = 0;
  for (const char c : part) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

bool IsIpv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part == 3;
    if (last != (dot == std::string_view::npos)) return false;
    if (!IsIpv4Part(text.substr(0, dot))) return false;
    if (!last) text.remove_prefix(dot + 1);
  }
  return true;
}

// The number of 16-bit groups of one side of an IPv6 text ("a:b:c" or
// "a:b:1.2.3.4"), or -1 when it is not such a list. An empty side has none.
int Ipv6Groups(std::string_view side, bool ipv4TailAllowed) {
  if (side.empty()) return 0;
  int groups = 0;
  for (;;) {
    const std::size_t colon = side.find(':');
    const std::string_view piece = side.substr(0, colon);
    if (colon == std::string_view::npos && ipv4TailAllowed && piece.find('.') != std::string_view::npos) {
      return IsIpv4(piece) ? groups + 2 : -1;
    }
    if (piece.empty() || piece.size() > 4) return -1;
    for (const char c : piece) {
      if (!IsHexDigit(c)) return -1;
    }
    ++groups;
    if (colon == std::string_view::npos) return groups;
    side.remove_prefix(colon + 1);
  }
}

bool IsIpv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) return Ipv6Groups(text, true) == 8;
  const std::string_view head = text.substr(0, gap);
  const std::string_view tail = text.substr(gap + 2);
  if (tail.find("::") != std::string_view::npos) return false;
  const int headGroups = Ipv6Groups(head, false);
  const int tailGroups = Ipv6Groups(tail, true);
  // The gap stands for at least one zero group.
  return headGroups >= 0 && tailGroups >= 0 && headGroups + tailGroups <= 7;
}

}  // namespace

bool is_ip_address_text(std::string_view text) { return IsIpv4(text) || IsIpv6(text); }

}  // namespace quill::ui_lib::service_client
