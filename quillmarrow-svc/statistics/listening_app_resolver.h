// The database application of a listening socket, from the driver's known
// applications: those running in the socket's process and those whose image
// is the socket's module path, told apart by service account when a shared
// process hosts several services.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>

#include "firewall/driver_app_identity.h"
#include "statistics/socket_owner_lookup.h"

namespace quill {

struct ResolvedAppIds {
  std::int64_t appId = 0;  // both 0 when unresolved
  std::int64_t appIdentityId = 0;
};

// `appsOfProcess` maps process ids to driver application ids (one entry per
// instance); `lookup` names the service accounts of identity SIDs.
ResolvedAppIds ResolveListeningApp(std::uint32_t processId, std::u16string_view modulePath,
                                   std::u16string_view moduleName,
                                   const std::unordered_multimap<std::uint32_t, std::uint32_t>& appsOfProcess,
                                   std::span<const DriverAppIdentity> known, SocketOwnerLookup& lookup);

}  // namespace quill
