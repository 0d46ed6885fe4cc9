// One SSH router probe against a plain blocking libssh2 handshake to the
// same sshd, both reading the host key and closing: the probe (libssh2 in
// non-blocking mode behind its callbacks) to the simulated router
// 192.168.7.1, whose port 22 the local network's bridge relays to the sshd
// (the bridge quillhost serves, here in-process), and straight over the
// stand-in's loopback sockets. The sshd is started here and stopped by its pid.
#include <benchmark/benchmark.h>
#include <libssh2.h>

#include <memory>

#include "baseline_ratio.h"
#include "platform/ip_adapters.h"
#include "platform/ip_route_table.h"
#include "platform/local_network.h"
#include "platform/loopback_test_sockets.h"
#include "router/router_endpoint_probe.h"
#include "router_peer_servers.h"

namespace {

using quill::router_test::LoopbackLink;
using quill::router_test::SshdPeer;

SshdPeer& Sshd() {
  static SshdPeer sshd({"ed25519"});
  return sshd;
}

void Finish(benchmark::State& state) {
  state.counters["probes_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainLibssh2Handshake(benchmark::State& state) {
  libssh2_init(0);
  for (auto _ : state) {
    const quill::platform::BlockingLoopbackConnection connection(Sshd().Port());
    if (!connection.Connected()) {
      state.SkipWithError("connect failed");
      break;
    }
    LIBSSH2_SESSION* session = libssh2_session_init();
    libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, "ssh-ed25519");
    if (libssh2_session_handshake(session, connection.Descriptor()) != 0) state.SkipWithError("handshake failed");
    std::size_t length = 0;
    int type = 0;
    benchmark::DoNotOptimize(libssh2_session_hostkey(session, &length, &type));
    libssh2_session_free(session);
  }
  Finish(state);
}
BENCHMARK(BM_PlainLibssh2Handshake)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RouterSshProbe(benchmark::State& state) {
  const LoopbackLink link;
  const quill::RouterEndpoint endpoint = link.Endpoint("ssh", Sshd().Port());
  for (auto _ : state) {
    const quill::RouterObservation observation = quill::ProbeRouterEndpoint(endpoint, [] { return false; });
    if (observation.outcome != "verified") state.SkipWithError(observation.detail.c_str());
  }
  Finish(state);
}
BENCHMARK(BM_RouterSshProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RouterSshProbeThroughBridge(benchmark::State& state) {
  namespace platform = quill::platform;
  platform::AdapterAddresses adapter;
  adapter.ifIndex = 7;
  adapter.adapterName = "{00000000-0000-0000-0000-000000000007}";
  adapter.unicast.push_back(platform::AdapterAddress{platform::kAfInet, {192, 168, 7, 20}, 24, 0});
  const platform::ScopedAdapterTable adapters({adapter});
  platform::IpForwardRow onLink;
  onLink.interfaceIndex = 7;
  onLink.destination = {192, 168, 7, 0};
  onLink.prefixLength = 24;
  const platform::ScopedRouteTable routes({onLink});
  platform::LocalDevice router;
  router.address = {192, 168, 7, 1};
  router.interfaceIndex = 7;
  router.tcp = {{22, platform::LocalTcpPortState::Bridged}};
  router.tcpBridges = {{22, Sshd().Port()}};
  platform::ScopedLocalNetwork network({router});
  quill::RouterEndpoint endpoint;
  endpoint.address = "192.168.7.1";
  endpoint.protocol = "ssh";
  endpoint.mac = "aa:bb:cc:00:11:22";
  endpoint.family = 4;
  endpoint.interfaceIndex = 7;
  endpoint.port = 22;
  for (auto _ : state) {
    const quill::RouterObservation observation = quill::ProbeRouterEndpoint(endpoint, [] { return false; });
    if (observation.outcome != "verified") state.SkipWithError(observation.detail.c_str());
  }
  Finish(state);
}
BENCHMARK(BM_RouterSshProbeThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv,
      {{"BM_RouterSshProbeThroughBridge/real_time", "BM_PlainLibssh2Handshake/real_time", "probes_per_second"},
       {"BM_RouterSshProbe/real_time", "BM_PlainLibssh2Handshake/real_time", "probes_per_second"}});
}
