// The database ids of the applications in one driver realtime reply, keyed
// by the driver's application id. Built for one reply and dropped after it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "firewall/driver_app_identity.h"

namespace quill {

struct RealtimeAppIds {
  std::int64_t appIdentityId = 0;
  std::int64_t appId = 0;
};

using RealtimeIdentityMap = std::unordered_map<std::uint32_t, RealtimeAppIds>;

// Where the map's entries come from.
struct RealtimeIdentitySource {
  // A fresh copy of the identities the device client knows.
  std::function<std::vector<DriverAppIdentity>()> knownApps;
  // Asks the driver for the identities the device client lacks (they join
  // the known ones as new); throws what the driver throws.
  std::function<void()> fetchNewIdentities;
  // Registers the new identities in the database and records their ids;
  // a registration that fails leaves them without ids, without throwing.
  std::function<void()> registerNewApps;
};

// The map for `driverAppIds` (the application rows of one reply). When one
// of them lacks positive ids, the new identities are registered (fetched
// from the driver first when one is unknown) and the map is filled again;
// an application that still lacks ids stays so (RealtimeIdsOf answers
// zeros for it).
RealtimeIdentityMap BuildRealtimeIdentityMap(std::span<const std::uint32_t> driverAppIds,
                                             const RealtimeIdentitySource& source);

// The ids of `driverAppId`; zeros when the map lacks it or its ids are not
// both positive.
RealtimeAppIds RealtimeIdsOf(const RealtimeIdentityMap& map, std::uint32_t driverAppId);

}  // namespace quill
