#include "security/noise_match.h"

namespace quill {

namespace {

constexpr std::int32_t kMulticast = 1;
constexpr std::int32_t kBroadcast = 2;
constexpr std::int32_t kLinkLocal = 3;

bool FieldMatches(std::int32_t rule, std::int32_t value) { return rule == -1 || rule == value; }

bool PortMatches(std::int32_t minimum, std::int32_t maximum, std::int32_t port) {
  return minimum == -1 || (port >= minimum && port <= maximum);
}

bool ClassMatches(std::int32_t rule, std::int32_t family, std::span<const std::uint8_t> address) {
  return rule == 0 || NoiseAddressClass(family, address) == rule;
}

}  // namespace

std::int32_t NoiseAddressClass(std::int32_t addressFamily, std::span<const std::uint8_t> address) {
  if (addressFamily == 4 && address.size() >= 4) {
    if (address[0] >= 224 && address[0] <= 239) return kMulticast;
    if (address[0] == 169 && address[1] == 254) return kLinkLocal;
    if (address[3] == 255) return kBroadcast;
    return 0;
  }
  if (addressFamily == 6 && address.size() >= 16) {
    if (address[0] == 0xff) return kMulticast;
    if (address[0] == 0xfe && (address[1] & 0xc0) == 0x80) return kLinkLocal;
  }
  return 0;
}

const NoisePattern* MatchNoisePattern(const std::vector<NoisePattern>& patterns, const NoiseEventFields& event) {
  for (const NoisePattern& rule : patterns) {
    if (!rule.enabled) continue;
    if (FieldMatches(rule.direction, event.direction) && FieldMatches(rule.zone, event.zone) &&
        FieldMatches(rule.addressFamily, event.addressFamily) && FieldMatches(rule.protocol, event.protocol) &&
        PortMatches(rule.localPortMin, rule.localPortMax, event.localPort) &&
        PortMatches(rule.remotePortMin, rule.remotePortMax, event.remotePort) &&
        ClassMatches(rule.localAddrClass, event.addressFamily, event.localAddr) &&
        ClassMatches(rule.remoteAddrClass, event.addressFamily, event.remoteAddr)) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace quill
