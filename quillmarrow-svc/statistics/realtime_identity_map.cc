#include "statistics/realtime_identity_map.h"

#include <algorithm>

namespace quill {
namespace {

bool HasDatabaseIds(const RealtimeAppIds& ids) { return ids.appIdentityId > 0 && ids.appId > 0; }

RealtimeIdentityMap MapOf(const std::vector<DriverAppIdentity>& identities) {
  RealtimeIdentityMap map;
  map.reserve(identities.size());
  for (const DriverAppIdentity& identity : identities) {
    map[identity.appId] = {identity.appIdentityDbId, identity.appDbId};
  }
  return map;
}

bool AllKnown(const RealtimeIdentityMap& map, std::span<const std::uint32_t> driverAppIds) {
  return std::all_of(driverAppIds.begin(), driverAppIds.end(),
                     [&map](std::uint32_t appId) { return map.contains(appId); });
}

bool AllWithIds(const RealtimeIdentityMap& map, std::span<const std::uint32_t> driverAppIds) {
  return std::all_of(driverAppIds.begin(), driverAppIds.end(), [&map](std::uint32_t appId) {
    const auto found = map.find(appId);
    return found != map.end() && HasDatabaseIds(found->second);
  });
}

}  // namespace

RealtimeIdentityMap BuildRealtimeIdentityMap(std::span<const std::uint32_t> driverAppIds,
                                             const RealtimeIdentitySource& source) {
  RealtimeIdentityMap map = MapOf(source.knownApps());
  if (AllWithIds(map, driverAppIds)) return map;
  if (!AllKnown(map, driverAppIds)) source.fetchNewIdentities();
  source.registerNewApps();
  return MapOf(source.knownApps());
}

RealtimeAppIds RealtimeIdsOf(const RealtimeIdentityMap& map, std::uint32_t driverAppId) {
  const auto found = map.find(driverAppId);
  if (found == map.end() || !HasDatabaseIds(found->second)) return {};
  return found->second;
}

}  // namespace quill
