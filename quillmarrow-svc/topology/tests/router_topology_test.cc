#include "topology/router_topology.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "database/app_db.h"
#include "platform/ip_adapters.h"
#include "platform/ip_neighbor_table.h"
#include "platform/ip_route_table.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

using platform::IpForwardRow;
using platform::IpNeighborRow;
using platform::NeighborState;

constexpr std::uint32_t kLan = 7;

platform::AdapterAddresses Adapter(std::uint32_t index, std::uint32_t type = platform::IF_TYPE_ETHERNET_CSMACD,
                                   platform::IfOperStatus status = platform::IfOperStatus::Up) {
  platform::AdapterAddresses adapter;
  adapter.ifIndex = index;
  adapter.ifType = type;
  adapter.operStatus = status;
  adapter.adapterName = "{00000000-0000-0000-0000-0000000000" + std::to_string(10 + index % 90) + "}";
  return adapter;
}

std::uint64_t Luid(std::uint32_t index, std::uint32_t type = platform::IF_TYPE_ETHERNET_CSMACD) {
  return platform::MakeInterfaceLuid(type, index);
}

IpForwardRow DefaultRoute(std::array<std::uint8_t, 16> gateway, std::uint32_t metric = 25,
                          std::uint16_t family = platform::kAfInet, std::uint32_t index = kLan) {
  IpForwardRow route;
  route.interfaceIndex = index;
  route.interfaceLuid = Luid(index);
  route.family = family;
  route.nextHop = gateway;
  route.metric = metric;
  return route;
}

IpNeighborRow Neighbor(std::array<std::uint8_t, 16> address, std::vector<std::uint8_t> mac,
                       NeighborState state = NeighborState::Reachable, std::uint16_t family = platform::kAfInet,
                       std::uint32_t index = kLan) {
  IpNeighborRow row;
  row.interfaceIndex = index;
  row.interfaceLuid = Luid(index);
  row.family = family;
  row.address = address;
  row.physicalAddress = std::move(mac);
  row.state = state;
  return row;
}

const std::array<std::uint8_t, 16> kGateway = {192, 168, 7, 1};
const std::vector<std::uint8_t> kMac = {0xaa, 0xbb, 0xcc, 0x00, 0x11, 0x22};
const std::vector<RouterServicePort> kPorts = {{"ssh", 22}, {"tls", 443}};

class RouterTopologyTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Open(); }

  RouterTopology Build(std::vector<IpForwardRow> routes, std::vector<IpNeighborRow> neighbors,
                       const std::vector<RouterServicePort>& ports = kPorts, const std::set<std::string>& keyed = {}) {
    routes_.Replace(std::move(routes));
    neighbors_.Replace(std::move(neighbors));
    return BuildRouterTopology(db_, ports, keyed);
  }

  std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "ok";
  }

  platform::TestMachine machine_;
  AppDb db_{u"C:\\ProgramData\\Tallowmere\\Quillmarrow"};
  platform::ScopedAdapterTable adapters_{{Adapter(kLan), Adapter(1, platform::IF_TYPE_SOFTWARE_LOOPBACK),
                                          Adapter(9, platform::IF_TYPE_TUNNEL),
                                          Adapter(11, platform::IF_TYPE_ETHERNET_CSMACD,
                                                  platform::IfOperStatus::Down)}};
  platform::ScopedRouteTable routes_{{}};
  platform::ScopedNeighborTable neighbors_{{}};
};

TEST_F(RouterTopologyTest, ReachableGatewayGivesItsRouterAndOneEndpointPerPort) {
  const RouterTopology topology = Build({DefaultRoute(kGateway)}, {Neighbor(kGateway, kMac)});
  ASSERT_EQ(topology.routers.size(), 1u);
  EXPECT_EQ(topology.routers[0].mac, "aa:bb:cc:00:11:22");
  EXPECT_EQ(topology.routers[0].addresses, std::vector<std::string>{"192.168.7.1"});
  EXPECT_TRUE(topology.routers[0].reachable);
  ASSERT_EQ(topology.endpoints.size(), 2u);
  EXPECT_EQ(RouterEndpointKey(topology.endpoints[0]), "aa:bb:cc:00:11:22|4|192.168.7.1|global|ssh|22");
  EXPECT_EQ(RouterEndpointKey(topology.endpoints[1]), "aa:bb:cc:00:11:22|4|192.168.7.1|global|tls|443");
  EXPECT_EQ(topology.endpoints[0].interfaceIndex, kLan);
  EXPECT_EQ(topology.signature, "7/192.168.7.1/25\n7/192.168.7.1/aa:bb:cc:00:11:22\n");
  EXPECT_EQ(topology.unconfirmed, 0u);
  EXPECT_TRUE(topology.limitation.empty());
}

TEST_F(RouterTopologyTest, LoopbackTunnelAndDownInterfacesGiveNothing) {
  std::vector<IpForwardRow> routes;
  std::vector<IpNeighborRow> neighbors;
  for (const auto& [index, type] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {1, platform::IF_TYPE_SOFTWARE_LOOPBACK}, {9, platform::IF_TYPE_TUNNEL}, {11, 6}}) {
    IpForwardRow route = DefaultRoute(kGateway, 25, platform::kAfInet, index);
    route.interfaceLuid = Luid(index, type);
    routes.push_back(route);
    IpNeighborRow neighbor = Neighbor(kGateway, kMac, NeighborState::Reachable, platform::kAfInet, index);
    neighbor.interfaceLuid = route.interfaceLuid;
    neighbors.push_back(neighbor);
  }
  const RouterTopology topology = Build(routes, neighbors);
  EXPECT_EQ(topology.signature, "");
  EXPECT_TRUE(topology.routers.empty());
  EXPECT_EQ(topology.unconfirmed, 0u);
}

TEST_F(RouterTopologyTest, RoutesThatAreNotDefaultOrExpiredAreSkipped) {
  IpForwardRow subnet = DefaultRoute(kGateway);
  subnet.prefixLength = 24;
  IpForwardRow expired = DefaultRoute(kGateway);
  expired.validLifetime = 0;
  EXPECT_EQ(Build({subnet, expired}, {Neighbor(kGateway, kMac)}).signature, "");
}

TEST_F(RouterTopologyTest, MissingOrIncompleteNeighborGivesOneLineAndUnconfirmed) {
  for (const auto& neighbors : std::vector<std::vector<IpNeighborRow>>{
           {}, {Neighbor(kGateway, {}, NeighborState::Incomplete)}, {Neighbor({192, 168, 7, 2}, kMac)}}) {
    const RouterTopology topology = Build({DefaultRoute(kGateway)}, neighbors);
    EXPECT_EQ(topology.signature, "7/192.168.7.1/25\n");
    EXPECT_EQ(topology.unconfirmed, 1u);
    EXPECT_TRUE(topology.routers.empty());
  }
}

TEST_F(RouterTopologyTest, LingeringNeighborGivesEndpointsOnlyForAKeyedMac) {
  for (NeighborState state : {NeighborState::Probe, NeighborState::Delay, NeighborState::Stale}) {
    const RouterTopology unkeyed = Build({DefaultRoute(kGateway)}, {Neighbor(kGateway, kMac, state)});
    EXPECT_EQ(unkeyed.routers.size(), 1u);
    EXPECT_FALSE(unkeyed.routers[0].reachable);
    EXPECT_TRUE(unkeyed.endpoints.empty());
    EXPECT_EQ(unkeyed.unconfirmed, 1u);
    const RouterTopology keyed =
        Build({DefaultRoute(kGateway)}, {Neighbor(kGateway, kMac, state)}, kPorts, {"aa:bb:cc:00:11:22"});
    EXPECT_EQ(keyed.endpoints.size(), 2u);
    EXPECT_EQ(keyed.unconfirmed, 0u);
  }
  const RouterTopology unreachable =
      Build({DefaultRoute(kGateway)}, {Neighbor(kGateway, kMac, NeighborState::Unreachable)}, kPorts,
            {"aa:bb:cc:00:11:22"});
  EXPECT_TRUE(unreachable.endpoints.empty());
  EXPECT_EQ(unreachable.unconfirmed, 1u);
}

TEST_F(RouterTopologyTest, TwoRoutesToOneGatewayGiveTheirLinesButEachEndpointOnce) {
  const RouterTopology topology =
      Build({DefaultRoute(kGateway, 25), DefaultRoute(kGateway, 50)}, {Neighbor(kGateway, kMac)});
  EXPECT_EQ(topology.signature,
            "7/192.168.7.1/25\n7/192.168.7.1/50\n7/192.168.7.1/aa:bb:cc:00:11:22\n7/192.168.7.1/aa:bb:cc:00:11:22\n");
  EXPECT_EQ(topology.endpoints.size(), 2u);
  ASSERT_EQ(topology.routers.size(), 1u);
  EXPECT_EQ(topology.routers[0].addresses.size(), 1u);
}

TEST_F(RouterTopologyTest, MetricChangeAltersTheSignature) {
  const std::string before = Build({DefaultRoute(kGateway, 25)}, {Neighbor(kGateway, kMac)}).signature;
  const std::string again = Build({DefaultRoute(kGateway, 25)}, {Neighbor(kGateway, kMac)}).signature;
  const std::string after = Build({DefaultRoute(kGateway, 26)}, {Neighbor(kGateway, kMac)}).signature;
  EXPECT_EQ(before, again);
  EXPECT_NE(before, after);
}

TEST_F(RouterTopologyTest, Ipv6LinkLocalGatewayIsScopedAndGlobalIsNot) {
  const std::array<std::uint8_t, 16> linkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<std::uint8_t, 16> global = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const RouterTopology topology =
      Build({DefaultRoute(linkLocal, 10, platform::kAfInet6), DefaultRoute(global, 10, platform::kAfInet6)},
            {Neighbor(linkLocal, kMac, NeighborState::Reachable, platform::kAfInet6),
             Neighbor(global, kMac, NeighborState::Reachable, platform::kAfInet6)},
            {{"ssh", 22}});
  ASSERT_EQ(topology.endpoints.size(), 2u);
  EXPECT_EQ(RouterEndpointKey(topology.endpoints[0]), "aa:bb:cc:00:11:22|6|2001:db8::1|global|ssh|22");
  EXPECT_EQ(topology.endpoints[0].scopeId, 0u);
  EXPECT_EQ(RouterEndpointKey(topology.endpoints[1]), "aa:bb:cc:00:11:22|6|fe80::1|link|ssh|22");
  EXPECT_EQ(topology.endpoints[1].scopeId, kLan);
  EXPECT_EQ(topology.routers[0].addresses, (std::vector<std::string>{"fe80::1", "2001:db8::1"}));
}

TEST_F(RouterTopologyTest, NoPortsStillListsTheRouters) {
  const RouterTopology topology = Build({DefaultRoute(kGateway)}, {Neighbor(kGateway, kMac)}, {});
  EXPECT_EQ(topology.routers.size(), 1u);
  EXPECT_TRUE(topology.endpoints.empty());
}

TEST_F(RouterTopologyTest, The2049thEndpointIsDroppedWithTheCapacityText) {
  std::vector<IpForwardRow> routes;
  std::vector<IpNeighborRow> neighbors;
  for (std::uint32_t i = 0; i < 2049; ++i) {
    const std::array<std::uint8_t, 16> gateway = {10, 1, static_cast<std::uint8_t>(i >> 8),
                                                  static_cast<std::uint8_t>(i)};
    routes.push_back(DefaultRoute(gateway));
    neighbors.push_back(Neighbor(gateway, {0, 1, 2, 3, static_cast<std::uint8_t>(i >> 8),
                                           static_cast<std::uint8_t>(i)}));
  }
  const RouterTopology all = Build(routes, neighbors, {{"ssh", 22}});
  EXPECT_EQ(all.endpoints.size(), 2048u);
  EXPECT_EQ(all.limitation, kRouterCapacityText);
  EXPECT_EQ(all.routers.size(), 2049u);
  routes.pop_back();
  const RouterTopology fits = Build(routes, neighbors, {{"ssh", 22}});
  EXPECT_EQ(fits.endpoints.size(), 2048u);
  EXPECT_TRUE(fits.limitation.empty());
}

TEST_F(RouterTopologyTest, TablesOverCapacityFail) {
  const std::string text = "Windows route or neighbor coverage exceeds the monitoring capacity.";
  EXPECT_EQ(ErrorOf([&] { Build(std::vector<IpForwardRow>(16385, DefaultRoute(kGateway)), {}); }), text);
  EXPECT_EQ(ErrorOf([&] { Build({}, std::vector<IpNeighborRow>(16385, Neighbor(kGateway, kMac))); }), text);
  EXPECT_EQ(ErrorOf([&] { Build(std::vector<IpForwardRow>(16384, DefaultRoute(kGateway)), {}); }), "ok");
}

TEST_F(RouterTopologyTest, TableFailuresCarryTheirTexts) {
  routes_.FailNext(platform::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(ErrorOf([&] { BuildRouterTopology(db_, kPorts, {}); }), "Windows routes are unavailable.");
  neighbors_.FailNext(platform::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(ErrorOf([&] { BuildRouterTopology(db_, kPorts, {}); }), "Windows neighbors are unavailable.");
  adapters_.FailNext(platform::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(ErrorOf([&] { BuildRouterTopology(db_, kPorts, {}); }), "Windows adapter information is unavailable.");
}

TEST_F(RouterTopologyTest, AdapterBufferGrowsOnceUpToOneMebibyte) {
  std::vector<platform::AdapterAddresses> many;
  for (std::uint32_t i = 0; i < 200; ++i) many.push_back(Adapter(100 + i));
  many.push_back(Adapter(kLan));
  adapters_.Replace(many);
  EXPECT_EQ(Build({DefaultRoute(kGateway)}, {Neighbor(kGateway, kMac)}).routers.size(), 1u);
  for (std::uint32_t i = 200; i < 2400; ++i) many.push_back(Adapter(100 + i));
  adapters_.Replace(many);
  EXPECT_EQ(ErrorOf([&] { Build({DefaultRoute(kGateway)}, {Neighbor(kGateway, kMac)}); }),
            "Windows adapter information is unavailable.");
}

}  // namespace
}  // namespace quill
