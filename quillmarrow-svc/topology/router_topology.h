// The machine's gateway routers and the router services to check, found
// from the adapters, the route table and the neighbour table, with a
// signature of the routing situation that changes only when it does.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "router/gateway_router.h"
#include "router/router_records.h"
#include "router/router_settings.h"

namespace quill {

class AppDb;

inline constexpr std::size_t kMaxRouterEndpoints = 2048;
inline constexpr std::size_t kMaxRouterTableRows = 16384;
inline constexpr std::string_view kRouterCapacityText =
    "Router endpoint capacity reached. Some configured endpoints are not being checked.";

struct RouterTopology {
  std::vector<GatewayRouter> routers;  // in order of first sighting
  std::vector<RouterEndpoint> endpoints;  // sorted by key, each key once
  std::string signature;
  std::string limitation;
  std::uint64_t unconfirmed = 0;  // default routes that gave no endpoint
};

// Raises std::runtime_error with "Windows adapter information is
// unavailable.", "Windows routes are unavailable.", "Windows neighbors are
// unavailable." or "Windows route or neighbor coverage exceeds the
// monitoring capacity."; the device lookup's errors pass through.
RouterTopology BuildRouterTopology(AppDb& db, const std::vector<RouterServicePort>& ports,
                                   const std::set<std::string>& keyedMacs);

}  // namespace quill
