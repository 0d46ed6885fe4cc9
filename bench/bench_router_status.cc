// "router.status" with 2,048 endpoints (128 gateways, 16 configured ports),
// against AppDb::GetRouterStatusJson of the same database alone, in the same
// run. The figure is the reply's time over the read's: what parsing the
// stored document and adding the monitor's live members cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "baseline_ratio.h"
#include "database/app_db.h"
#include "platform/ip_adapters.h"
#include "platform/ip_neighbor_table.h"
#include "platform/ip_route_table.h"
#include "platform/test_machine.h"
#include "router_watch/router_monitor.h"
#include "world_size.h"

namespace {

namespace p = quill::platform;

constexpr std::uint32_t kLan = 7;
constexpr std::size_t kPorts = 16;
const std::size_t kEndpoints = quill::bench::WorldSize<std::size_t>(2048, 256);
const std::size_t kGateways = kEndpoints / kPorts;

std::array<std::uint8_t, 16> GatewayAddress(std::size_t i) {
  return {10, 77, static_cast<std::uint8_t>(i / 250), static_cast<std::uint8_t>(i % 250 + 1)};
}

p::AdapterAddresses Lan() {
  p::AdapterAddresses adapter;
  adapter.ifIndex = kLan;
  adapter.ifType = p::IF_TYPE_ETHERNET_CSMACD;
  adapter.operStatus = p::IfOperStatus::Up;
  adapter.adapterName = "{00000000-0000-0000-0000-000000000017}";
  return adapter;
}

std::vector<p::IpForwardRow> Routes() {
  std::vector<p::IpForwardRow> routes;
  for (std::size_t i = 0; i < kGateways; ++i) {
    p::IpForwardRow route;
    route.interfaceIndex = kLan;
    route.interfaceLuid = p::MakeInterfaceLuid(p::IF_TYPE_ETHERNET_CSMACD, kLan);
    route.family = p::kAfInet;
    route.nextHop = GatewayAddress(i);
    route.metric = 25;
    routes.push_back(route);
  }
  return routes;
}

std::vector<p::IpNeighborRow> Neighbors() {
  std::vector<p::IpNeighborRow> rows;
  for (std::size_t i = 0; i < kGateways; ++i) {
    p::IpNeighborRow row;
    row.interfaceIndex = kLan;
    row.interfaceLuid = p::MakeInterfaceLuid(p::IF_TYPE_ETHERNET_CSMACD, kLan);
    row.family = p::kAfInet;
    row.address = GatewayAddress(i);
    row.physicalAddress = {0x00, 0x1b, 0x77, 0x00, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    row.state = p::NeighborState::Reachable;
    rows.push_back(row);
  }
  return rows;
}

// A started monitor over the gateways; its checks never leave the process.
struct StatusWorld {
  p::TestMachine machine;
  p::ScopedAdapterTable adapters{{Lan()}};
  p::ScopedRouteTable routes{Routes()};
  p::ScopedNeighborTable neighbors{Neighbors()};
  quill::AppDb db{u"C:\\ProgramData\\Tallowmere\\Quillmarrow"};
  quill::RouterMonitor monitor{quill::RouterMonitorCalls{
      [](const quill::RouterEndpoint&, const std::function<bool()>&) {
        quill::RouterObservation observation;
        observation.outcome = "inconclusive";
        observation.detail = "timeout";
        return observation;
      },
      [](quill::AppDb&, const quill::RouterEndpoint&, quill::RouterEndpointState&, const quill::RouterObservation&,
         const std::function<bool()>&) { return false; }}};

  StatusWorld() {
    db.Open();
    quill::RouterSettings settings;
    settings.enabled = true;
    settings.ports.clear();
    for (std::uint16_t port = 0; port < kPorts; ++port) {
      settings.ports.push_back({port % 2 == 0 ? "ssh" : "tls", static_cast<std::uint16_t>(2000 + port)});
    }
    db.SaveRouterSettings(settings);
    monitor.Start(db, [] {});
    const std::string eligible = "\"eligible\":" + std::to_string(kEndpoints) + ",";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (monitor.HandleRequest("router.status", "").find(eligible) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the topology never came");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

StatusWorld& World() {
  static StatusWorld world;
  return world;
}

void CountReplies(benchmark::State& state) {
  state.counters["seconds_per_operation"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RouterStatusReply(benchmark::State& state) {
  StatusWorld& world = World();
  for (auto _ : state) {
    const std::string reply = world.monitor.HandleRequest("router.status", "");
    if (reply.find("\"eligible\":" + std::to_string(kEndpoints)) == std::string::npos) {
      state.SkipWithError("the status lost its endpoints");
    }
    benchmark::DoNotOptimize(reply.data());
  }
  CountReplies(state);
}

void BM_RouterStatusRead(benchmark::State& state) {
  quill::AppDb& db = World().db;
  for (auto _ : state) {
    const std::string stored = db.GetRouterStatusJson(0, 0);
    if (stored.find("\"rememberedRouters\"") == std::string::npos) state.SkipWithError("no stored status");
    benchmark::DoNotOptimize(stored.data());
  }
  CountReplies(state);
}

BENCHMARK(BM_RouterStatusRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RouterStatusReply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int result = quill::bench::RunWithRatios(
      argc, argv, {{"BM_RouterStatusReply/real_time", "BM_RouterStatusRead/real_time", "seconds_per_operation"}});
  World().monitor.Stop();
  return result;
}
