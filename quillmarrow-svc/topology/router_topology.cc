#include "topology/router_topology.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <unordered_set>

#include "common/ip_address_key.h"
#include "database/app_db.h"
#include "platform/ip_adapters.h"
#include "platform/ip_address_text.h"
#include "platform/ip_neighbor_table.h"
#include "platform/ip_route_table.h"
#include "platform/text.h"

namespace quill {

namespace {

constexpr std::uint32_t kAdapterBufferBytes = 32768;
constexpr std::uint32_t kMaxAdapterBufferBytes = 1024 * 1024;
constexpr std::size_t kMaxRouterAddresses = 32;

using platform::NeighborState;

[[noreturn]] void Unavailable(const char* text) { throw std::runtime_error(text); }

std::unordered_set<std::uint64_t> WorkingInterfaceLuids() {
  std::uint32_t size = kAdapterBufferBytes;
  std::vector<platform::AdapterAddresses> adapters;
  platform::Win32Error error =
      platform::GetAdaptersAddresses(platform::kAfUnspec, platform::GAA_FLAG_INCLUDE_GATEWAYS, &size, &adapters);
  if (error == platform::ERROR_BUFFER_OVERFLOW && size <= kMaxAdapterBufferBytes) {
    error = platform::GetAdaptersAddresses(platform::kAfUnspec, platform::GAA_FLAG_INCLUDE_GATEWAYS, &size, &adapters);
  }
  if (error != platform::ERROR_SUCCESS) Unavailable("Windows adapter information is unavailable.");
  std::unordered_set<std::uint64_t> luids;
  for (const platform::AdapterAddresses& adapter : adapters) {
    if (adapter.operStatus != platform::IfOperStatus::Up || adapter.ifType == platform::IF_TYPE_SOFTWARE_LOOPBACK ||
        adapter.ifType == platform::IF_TYPE_TUNNEL) {
      continue;
    }
    luids.insert(platform::MakeInterfaceLuid(adapter.ifType, adapter.ifIndex));
  }
  return luids;
}

std::size_t AddressLength(std::uint16_t family) { return family == platform::kAfInet ? 4 : 16; }

std::string AddressText(std::uint16_t family, const std::array<std::uint8_t, 16>& bytes) {
  if (family == platform::kAfInet) {
    return platform::Utf16ToUtf8(platform::Ipv4AddressToString(std::span<const std::uint8_t, 4>(bytes.data(), 4)));
  }
  return platform::Utf16ToUtf8(platform::Ipv6AddressToString(std::span<const std::uint8_t, 16>(bytes)));
}

std::string MacText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) text += fmt::format("{}{:02x}", i == 0 ? "" : ":", bytes[i]);
  return text;
}

const platform::IpNeighborRow* FindNeighbor(const std::vector<platform::IpNeighborRow>& neighbors,
                                            const platform::IpForwardRow& route) {
  const std::size_t length = AddressLength(route.family);
  for (const platform::IpNeighborRow& row : neighbors) {
    if (row.interfaceLuid == route.interfaceLuid && row.family == route.family &&
        std::equal(row.address.begin(), row.address.begin() + length, route.nextHop.begin())) {
      return &row;
    }
  }
  return nullptr;
}

GatewayRouter& RouterOf(RouterTopology& topology, AppDb& db, const platform::IpForwardRow& route,
                        const platform::IpNeighborRow& neighbor, const std::string& mac) {
  const auto found = std::find_if(topology.routers.begin(), topology.routers.end(),
                                  [&](const GatewayRouter& router) { return router.mac == mac; });
  if (found != topology.routers.end()) return *found;
  const std::optional<DeviceRef> device =
      db.LookupDeviceRef(route.family == platform::kAfInet ? 4 : 6, neighbor.address.data(),
                         AddressLength(route.family), neighbor.interfaceIndex, neighbor.physicalAddress.data(),
                         neighbor.physicalAddress.size());
  GatewayRouter router;
  router.mac = mac;
  if (device) {
    router.deviceName = device->displayName;
    router.deviceId = device->deviceId;
  }
  topology.routers.push_back(std::move(router));
  return topology.routers.back();
}

void AddEndpoints(RouterTopology& topology, const std::vector<RouterServicePort>& ports,
                  const platform::IpForwardRow& route, const platform::IpNeighborRow& neighbor,
                  const GatewayRouter& router, const std::string& gateway) {
  for (const RouterServicePort& port : ports) {
    if (topology.endpoints.size() >= kMaxRouterEndpoints) {
      topology.limitation = std::string(kRouterCapacityText);
      continue;
    }
    RouterEndpoint endpoint;
    endpoint.address = gateway;
    endpoint.protocol = port.protocol;
    endpoint.port = port.port;
    endpoint.mac = router.mac;
    endpoint.family = route.family == platform::kAfInet ? 4 : 6;
    endpoint.interfaceIndex = neighbor.interfaceIndex;
    const bool linkLocal = route.family == platform::kAfInet6 && IsLinkLocalIpv6(route.nextHop);
    endpoint.scopeId = linkLocal ? neighbor.interfaceIndex : 0;
    endpoint.deviceId = router.deviceId;
    endpoint.deviceName = router.deviceName;
    topology.endpoints.push_back(std::move(endpoint));
  }
}

struct RoutingTables {
  std::vector<platform::IpForwardRow> routes;
  std::vector<platform::IpNeighborRow> neighbors;
};

RoutingTables ReadTables() {
  RoutingTables tables;
  if (platform::GetIpForwardTable2(platform::kAfUnspec, &tables.routes) != platform::ERROR_SUCCESS) {
    Unavailable("Windows routes are unavailable.");
  }
  if (platform::GetIpNetTable2(platform::kAfUnspec, &tables.neighbors) != platform::ERROR_SUCCESS) {
    Unavailable("Windows neighbors are unavailable.");
  }
  if (tables.routes.size() > kMaxRouterTableRows || tables.neighbors.size() > kMaxRouterTableRows) {
    Unavailable("Windows route or neighbor coverage exceeds the monitoring capacity.");
  }
  return tables;
}

}  // namespace

RouterTopology BuildRouterTopology(AppDb& db, const std::vector<RouterServicePort>& ports,
                                   const std::set<std::string>& keyedMacs) {
  const std::unordered_set<std::uint64_t> luids = WorkingInterfaceLuids();
  const RoutingTables tables = ReadTables();
  RouterTopology topology;
  std::vector<std::string> lines;
  for (const platform::IpForwardRow& route : tables.routes) {
    if (route.prefixLength != 0 || route.validLifetime == 0 || !luids.contains(route.interfaceLuid)) continue;
    const std::string gateway = AddressText(route.family, route.nextHop);
    lines.push_back(fmt::format("{}/{}/{}", route.interfaceIndex, gateway, route.metric));
    const platform::IpNeighborRow* neighbor = FindNeighbor(tables.neighbors, route);
    if (neighbor == nullptr || neighbor->physicalAddress.empty()) {
      ++topology.unconfirmed;
      continue;
    }
    const std::string mac = MacText(neighbor->physicalAddress);
    lines.push_back(fmt::format("{}/{}/{}", route.interfaceIndex, gateway, mac));
    GatewayRouter& router = RouterOf(topology, db, route, *neighbor, mac);
    if (std::find(router.addresses.begin(), router.addresses.end(), gateway) == router.addresses.end() &&
        router.addresses.size() < kMaxRouterAddresses) {
      router.addresses.push_back(gateway);
    }
    const bool confirmed = neighbor->state == NeighborState::Reachable || neighbor->state == NeighborState::Permanent;
    if (confirmed) router.reachable = true;
    const bool keyedAndLingering = (neighbor->state == NeighborState::Probe || neighbor->state == NeighborState::Delay ||
                                    neighbor->state == NeighborState::Stale) &&
                                   keyedMacs.contains(mac);
    if (!confirmed && !keyedAndLingering) {
      ++topology.unconfirmed;
      continue;
    }
    AddEndpoints(topology, ports, route, *neighbor, router, gateway);
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) topology.signature += line + "\n";
  std::stable_sort(topology.endpoints.begin(), topology.endpoints.end(),
                   [](const RouterEndpoint& a, const RouterEndpoint& b) {
                     return RouterEndpointKey(a) < RouterEndpointKey(b);
                   });
  topology.endpoints.erase(std::unique(topology.endpoints.begin(), topology.endpoints.end(),
                                       [](const RouterEndpoint& a, const RouterEndpoint& b) {
                                         return RouterEndpointKey(a) == RouterEndpointKey(b);
                                       }),
                           topology.endpoints.end());
  return topology;
}

}  // namespace quill
