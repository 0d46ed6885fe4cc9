// Services whose probing from the local network is reported, the 17 built-in
// ones, and the strict and lenient checks of a service list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::int32_t kSensitiveLevelNormal = 0;
inline constexpr std::int32_t kSensitiveLevelHigh = 1;
inline constexpr std::size_t kMaxSensitiveServiceNameBytes = 64;
inline constexpr std::size_t kMaxCustomSensitiveServices = 128;

// One watched service, identified by (protocol, port); a list holds each pair
// at most once.
struct SensitiveService {
  std::string name;                      // UTF-8, 1..64 printable bytes
  std::uint8_t protocol = kProtocolTcp;  // 6 TCP, 17 UDP
  std::uint16_t port = 0;                // 1..65535
  bool enabled = true;
  std::int32_t level = kSensitiveLevelNormal;  // 0 normal, 1 high
  bool predefined = false;                     // one of the built-in services

  bool operator==(const SensitiveService&) const = default;
};

// The 17 built-in services in their fixed order, all enabled and predefined.
// Built once on first use (thread-safe), lives until process exit; read only.
const std::vector<SensitiveService>& PredefinedSensitiveServices();

// Not empty, at most 64 bytes, no leading or trailing space, tab, CR or LF,
// no byte below 0x20 and no 0x7F. Bytes of 0x80 and above are allowed.
bool IsValidSensitiveServiceName(std::string_view name);

// True when the list is acceptable unchanged: every entry well formed, each
// pair once, the built-in pairs under their built-in names and marked
// predefined, all built-in pairs present, at most 128 custom entries; the
// order is free. Otherwise false with the first failure in `error` (cleared
// first).
bool ValidateSensitiveServices(const std::vector<SensitiveService>& services, std::string& error);

// The lenient form for loading: the 17 built-in services first, in built-in
// order (each keeping the enabled flag and a valid level of its first
// occurrence in the input), then at most 128 valid custom services in input
// order with trimmed names, each pair once. Invalid entries are dropped.
std::vector<SensitiveService> NormalizeSensitiveServices(
    const std::vector<SensitiveService>& services);

}  // namespace quill
