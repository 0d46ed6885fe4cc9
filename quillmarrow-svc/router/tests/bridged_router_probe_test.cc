// Probes of a router on the simulated local network whose SSH and TLS ports
// are bridged to real servers on loopback.
#include <gtest/gtest.h>

#include "platform/ip_adapters.h"
#include "platform/ip_route_table.h"
#include "platform/local_network.h"
#include "router/router_endpoint_probe.h"
#include "router_peer_servers.h"

namespace quill {
namespace {

constexpr std::uint32_t kLan = 7;
constexpr std::array<std::uint8_t, 16> kLinkLocalRouter = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr std::array<std::uint8_t, 16> kLinkLocalSelf = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};

platform::LocalDevice Router(std::uint16_t sshPort, std::uint16_t tlsPort, std::uint16_t closedPort) {
  platform::LocalDevice device;
  device.address = {192, 168, 7, 1};
  device.interfaceIndex = kLan;
  device.tcp = {{22, platform::LocalTcpPortState::Bridged},
                {443, platform::LocalTcpPortState::Bridged},
                {2222, platform::LocalTcpPortState::Bridged},
                {8022, platform::LocalTcpPortState::Silent}};
  device.tcpBridges = {{22, sshPort}, {443, tlsPort}, {2222, closedPort}};
  device.ipv6Address = kLinkLocalRouter;
  return device;
}

class BridgedRouterProbeTest : public ::testing::Test {
 protected:
  BridgedRouterProbeTest()
      : adapters_({Adapter()}), routes_({OnLinkRoute(), LinkLocalRoute()}) {}

  static platform::AdapterAddresses Adapter() {
    platform::AdapterAddresses adapter;
    adapter.ifIndex = kLan;
    adapter.adapterName = "{00000000-0000-0000-0000-000000000007}";
    adapter.unicast.push_back(platform::AdapterAddress{platform::kAfInet, {192, 168, 7, 20}, 24, 0});
    adapter.unicast.push_back(platform::AdapterAddress{platform::kAfInet6, kLinkLocalSelf, 64, 0});
    return adapter;
  }

  static platform::IpForwardRow LinkLocalRoute() {
    platform::IpForwardRow route = OnLinkRoute();
    route.family = platform::kAfInet6;
    route.destination = {0xFE, 0x80};
    route.prefixLength = 64;
    return route;
  }

  static RouterEndpoint LinkLocalEndpoint(const std::string& protocol, std::uint16_t port) {
    RouterEndpoint endpoint = Endpoint(protocol, port);
    endpoint.address = "fe80::1";
    endpoint.family = 6;
    endpoint.scopeId = kLan;
    return endpoint;
  }

  static platform::IpForwardRow OnLinkRoute() {
    platform::IpForwardRow route;
    route.interfaceIndex = kLan;
    route.interfaceLuid = platform::MakeInterfaceLuid(platform::IF_TYPE_ETHERNET_CSMACD, kLan);
    route.destination = {192, 168, 7, 0};
    route.prefixLength = 24;
    return route;
  }

  static RouterEndpoint Endpoint(const std::string& protocol, std::uint16_t port) {
    RouterEndpoint endpoint;
    endpoint.address = "192.168.7.1";
    endpoint.protocol = protocol;
    endpoint.mac = "aa:bb:cc:00:11:22";
    endpoint.family = 4;
    endpoint.interfaceIndex = kLan;
    endpoint.port = port;
    return endpoint;
  }

  platform::ScopedAdapterTable adapters_;
  platform::ScopedRouteTable routes_;
};

TEST_F(BridgedRouterProbeTest, ReadsTheKeysOfTheBridgedServers) {
  const router_test::SshdPeer sshd({"ed25519"});
  router_test::TlsPeerOptions options;
  options.expired = true;
  const router_test::TlsPeer tls(options);
  platform::ScopedLocalNetwork network({Router(sshd.Port(), tls.Port(), platform::FreeLoopbackPort())});
  const auto never = [] { return false; };

  const RouterObservation ssh = ProbeRouterEndpoint(Endpoint("ssh", 22), never);
  EXPECT_EQ(ssh.outcome, "verified") << ssh.detail;
  EXPECT_EQ(ssh.keyType, "ssh-ed25519");
  EXPECT_EQ(ssh.fingerprint, sshd.Fingerprint("ed25519"));

  const RouterObservation https = ProbeRouterEndpoint(Endpoint("tls", 443), never);
  EXPECT_EQ(https.outcome, "verified") << https.detail;
  EXPECT_EQ(https.fingerprint, tls.KeyFingerprint());
  EXPECT_NE(https.certificate.find("\"timeValid\":false"), std::string::npos);

  const RouterObservation closed = ProbeRouterEndpoint(Endpoint("ssh", 2222), never);
  EXPECT_EQ(closed.outcome, "refused");
  const RouterObservation unlisted = ProbeRouterEndpoint(Endpoint("ssh", 23), never);
  EXPECT_EQ(unlisted.outcome, "refused");
}

// The router's link-local address reaches the same bridged servers; in
// another scope it has no neighbour.
TEST_F(BridgedRouterProbeTest, ReadsTheSameKeysAtTheLinkLocalAddress) {
  const router_test::SshdPeer sshd({"ed25519"});
  const router_test::TlsPeer tls({});
  platform::ScopedLocalNetwork network({Router(sshd.Port(), tls.Port(), platform::FreeLoopbackPort())});
  const auto never = [] { return false; };

  const RouterObservation ssh = ProbeRouterEndpoint(LinkLocalEndpoint("ssh", 22), never);
  EXPECT_EQ(ssh.outcome, "verified") << ssh.detail;
  EXPECT_EQ(ssh.fingerprint, sshd.Fingerprint("ed25519"));
  EXPECT_EQ(ssh.fingerprint, ProbeRouterEndpoint(Endpoint("ssh", 22), never).fingerprint);

  const RouterObservation https = ProbeRouterEndpoint(LinkLocalEndpoint("tls", 443), never);
  EXPECT_EQ(https.outcome, "verified") << https.detail;
  EXPECT_EQ(https.fingerprint, tls.KeyFingerprint());

  EXPECT_EQ(ProbeRouterEndpoint(LinkLocalEndpoint("ssh", 2222), never).outcome, "refused");

  RouterEndpoint otherScope = LinkLocalEndpoint("ssh", 22);
  otherScope.scopeId = kLan + 1;
  const RouterObservation unreachable = ProbeRouterEndpoint(otherScope, never);
  EXPECT_EQ(unreachable.outcome, "inconclusive");
  EXPECT_EQ(unreachable.detail, "unreachable");
}

}  // namespace
}  // namespace quill
