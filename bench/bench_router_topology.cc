// BuildRouterTopology over 16,384 default routes and 16,384 neighbours,
// each route's gateway a reachable neighbour of its own, against reading
// the two tables alone. Neighbours are matched by a linear search per
// kept route, as the topology is specified.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "baseline_ratio.h"
#include "database/app_db.h"
#include "platform/ip_adapters.h"
#include "platform/ip_neighbor_table.h"
#include "platform/ip_route_table.h"
#include "platform/test_machine.h"
#include "topology/router_topology.h"
#include "world_size.h"

namespace {

namespace platform = quill::platform;

constexpr std::uint32_t kLan = 7;

struct World {
  platform::TestMachine machine;
  quill::AppDb db{u"C:\\ProgramData\\Tallowmere\\Quillmarrow"};
  std::unique_ptr<platform::ScopedAdapterTable> adapters;
  std::unique_ptr<platform::ScopedRouteTable> routes;
  std::unique_ptr<platform::ScopedNeighborTable> neighbors;

  World() {
    db.Open();
    platform::AdapterAddresses adapter;
    adapter.ifIndex = kLan;
    adapter.adapterName = "{00000000-0000-0000-0000-000000000007}";
    adapters = std::make_unique<platform::ScopedAdapterTable>(std::vector<platform::AdapterAddresses>{adapter});
    const std::uint32_t rows = quill::bench::WorldSize<std::uint32_t>(16384, 256);
    std::vector<platform::IpForwardRow> routeRows;
    std::vector<platform::IpNeighborRow> neighborRows;
    for (std::uint32_t i = 0; i < rows; ++i) {
      const std::array<std::uint8_t, 16> gateway = {10, 2, static_cast<std::uint8_t>(i >> 8),
                                                    static_cast<std::uint8_t>(i)};
      platform::IpForwardRow route;
      route.interfaceIndex = kLan;
      route.interfaceLuid = platform::MakeInterfaceLuid(platform::IF_TYPE_ETHERNET_CSMACD, kLan);
      route.nextHop = gateway;
      route.metric = 25;
      routeRows.push_back(route);
      platform::IpNeighborRow neighbor;
      neighbor.interfaceIndex = kLan;
      neighbor.interfaceLuid = route.interfaceLuid;
      neighbor.address = gateway;
      neighbor.physicalAddress = {0x00, 0x10, 0x20, 0x30, static_cast<std::uint8_t>(i >> 8),
                                  static_cast<std::uint8_t>(i)};
      neighborRows.push_back(neighbor);
    }
    routes = std::make_unique<platform::ScopedRouteTable>(std::move(routeRows));
    neighbors = std::make_unique<platform::ScopedNeighborTable>(std::move(neighborRows));
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void Finish(benchmark::State& state) {
  state.counters["builds_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadRouteAndNeighborTables(benchmark::State& state) {
  TheWorld();
  for (auto _ : state) {
    std::vector<platform::IpForwardRow> routes;
    std::vector<platform::IpNeighborRow> neighbors;
    platform::GetIpForwardTable2(platform::kAfUnspec, &routes);
    platform::GetIpNetTable2(platform::kAfUnspec, &neighbors);
    benchmark::DoNotOptimize(routes.data());
    benchmark::DoNotOptimize(neighbors.data());
  }
  Finish(state);
}
BENCHMARK(BM_ReadRouteAndNeighborTables)->Unit(benchmark::kMillisecond);

void BM_BuildRouterTopology(benchmark::State& state) {
  World& world = TheWorld();
  const std::vector<quill::RouterServicePort> ports = {{"ssh", 22}, {"tls", 443}};
  for (auto _ : state) {
    const quill::RouterTopology topology = quill::BuildRouterTopology(world.db, ports, {});
    benchmark::DoNotOptimize(topology.signature.data());
  }
  Finish(state);
}
BENCHMARK(BM_BuildRouterTopology)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_BuildRouterTopology", "BM_ReadRouteAndNeighborTables", "builds_per_second"}});
}
