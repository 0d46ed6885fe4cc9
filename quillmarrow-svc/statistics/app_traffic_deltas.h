// The per-application byte deltas of a node snapshot taken with takeDeltas.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "firewall/driver_app_identity.h"

namespace quill {

// One application's bytes in one zone since the driver last handed out its
// deltas.
struct AppTrafficDelta {
  std::int64_t appIdentityId = 0;  // appIdentityDbId of the known application
  std::uint32_t driverAppId = 0;
  std::uint32_t zone = 0;  // 0 local network, 1 internet
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
};

// For each application record of `snapshot`, in record order, whose appId
// belongs to a `known` application with a database identity: its local
// network delta, then its internet delta, each only when one of its two
// counts is not 0. Applications without a database identity are left out
// (their taken deltas are lost). Empty when the header is refused or lists
// no applications; stops at a record that would pass the end of the bytes.
// Never throws except for memory.
std::vector<AppTrafficDelta> BuildAppTrafficDeltas(std::span<const std::uint8_t> snapshot,
                                                   std::span<const DriverAppIdentity> known);

}  // namespace quill
