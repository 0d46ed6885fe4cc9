// The noise matcher: the first enabled rule of a list whose every
// constrained field matches one discard event. Reads only its arguments and
// never fails; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "security/noise_pattern.h"

namespace quill {

// The fields of a discard event that rules constrain.
struct NoiseEventFields {
  std::int32_t direction = 0;
  std::int32_t zone = 0;
  std::int32_t addressFamily = 0;
  std::int32_t protocol = 0;
  std::span<const std::uint8_t> localAddr;
  std::span<const std::uint8_t> remoteAddr;
  std::int32_t localPort = 0;   // the ICMP type for ICMP
  std::int32_t remotePort = 0;  // the ICMP code for ICMP
};

// Address classes of a rule: 1 multicast, 2 broadcast, 3 link-local; 0 none.
std::int32_t NoiseAddressClass(std::int32_t addressFamily, std::span<const std::uint8_t> address);

// The first matching rule in list order, or null.
const NoisePattern* MatchNoisePattern(const std::vector<NoisePattern>& patterns, const NoiseEventFields& event);

}  // namespace quill
