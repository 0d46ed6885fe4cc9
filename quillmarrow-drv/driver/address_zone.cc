#include "driver/address_zone.h"

#include <cstring>

#include "driver/driver_state.h"

namespace quill::drv {

namespace {

bool IsLocalIpv4(const std::uint8_t* a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127) return true;
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return true;
  if (a[0] == 192 && a[1] == 168) return true;
  if (a[0] == 169 && a[1] == 254) return true;
  return IsLocalPrefixAddress(4, a);
}

std::uint32_t ClassifyIpv4(const std::uint8_t* a) {
  if (a[0] == 127) return QUILL_FLOW_LOOPBACK;
  return IsLocalIpv4(a) ? 0 : QUILL_FLOW_INTERNET;
}

bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::uint32_t ClassifyIpv6(const std::uint8_t* a) {
  if (AllZero(a, 16)) return 0;
  if (AllZero(a, 15) && a[15] == 1) return QUILL_FLOW_LOOPBACK;
  if (AllZero(a, 10) && a[10] == 0xFF && a[11] == 0xFF) {
    std::uint8_t v4[16] = {};
    std::memcpy(v4, a + 12, 4);
    return ClassifyIpv4(v4);
  }
  if ((a[0] & 0xFE) == 0xFC) return 0;                      // fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return 0;      // fe80::/10
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return 0;      // fec0::/10
  return IsLocalPrefixAddress(6, a) ? 0 : QUILL_FLOW_INTERNET;
}

}  // namespace

std::uint32_t ClassifyAddressZone(std::uint32_t ipVersion, const std::uint8_t* address) {
  if (ipVersion == 4) return ClassifyIpv4(address);
  if (ipVersion == 6) return ClassifyIpv6(address);
  return 0;
}

bool PrefixMatches(const std::uint8_t* address, const std::uint8_t* prefix, std::uint32_t prefixLength) {
  const std::uint32_t wholeBytes = prefixLength / 8;
  const std::uint32_t remainingBits = prefixLength % 8;
  if (std::memcmp(address, prefix, wholeBytes) != 0) return false;
  if (remainingBits == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - remainingBits));
  return (address[wholeBytes] & mask) == (prefix[wholeBytes] & mask);
}

bool IsLocalPrefixAddress(std::uint32_t family, const std::uint8_t* address) {
  LocalPrefixState& prefixes = Driver().localPrefixes;
  kernel::SpinLockGuard guard(prefixes.lock);
  for (std::uint32_t i = 0; i < prefixes.count && i < QUILL_MAX_LOCAL_PREFIXES; ++i) {
    const QUILL_LOCAL_PREFIX& entry = prefixes.prefixes[i];
    const std::uint32_t maxLength = family == 4 ? 32 : 128;
    if (entry.family != family || entry.prefixLength < 1 || entry.prefixLength > maxLength) continue;
    if (PrefixMatches(address, entry.address, entry.prefixLength)) return true;
  }
  return false;
}

}  // namespace quill::drv
