// What the driver's node snapshot tells about live TCP connections: the
// direction and application of each open flow by its address pair, and the
// driver applications running in each process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "firewall/driver_app_identity.h"

namespace quill {

struct FlowAttribution {
  static constexpr std::int64_t kAmbiguous = -1;

  std::int64_t direction = 0;  // 0 inbound, 1 outbound, kAmbiguous
  std::int64_t appId = 0;          // database ids; 0 when unknown
  std::int64_t appIdentityId = 0;

  bool operator==(const FlowAttribution&) const = default;
};

struct NodeAttribution {
  // By FlowKey; two flows of one key that disagree leave kAmbiguous.
  std::unordered_map<std::string, FlowAttribution> flows;
  // Process id -> driver application id, one entry per instance record.
  std::unordered_multimap<std::uint32_t, std::uint32_t> appsOfProcess;
};

// "family|local|localPort|remote|remotePort" with the scoped address texts.
std::string FlowKey(std::int64_t family, std::string_view localAddress, std::uint32_t localPort,
                    std::string_view remoteAddress, std::uint32_t remotePort);

// The open, not listening TCP flows and the instances of `snapshot`; both
// empty when its header is refused. Database ids come from `known`.
NodeAttribution ReadNodeAttribution(std::span<const std::uint8_t> snapshot,
                                    std::span<const DriverAppIdentity> known);

}  // namespace quill
