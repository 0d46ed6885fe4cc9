// The try-hard sweep on the in-process simulated network: which addresses
// become candidates, the port records, the ICMP setting, the deadline and
// the multicast sweeps after the candidates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "discovery/active_discovery.h"
#include "local_network_fixture.h"
#include "platform/clock.h"
#include "platform/ip_adapters.h"
#include "platform/manual_clock.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::KnownHost;
using testing::ReceivedBy;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TryHardDiscoveryOptions Range(std::uint32_t first, std::uint32_t last, std::vector<std::uint16_t> ports = {22}) {
  TryHardDiscoveryOptions options;
  options.hasRange = true;
  options.startAddress = first;
  options.endAddress = last;
  options.probeTimeoutMs = 300;  // an open port's connect is seen in time on a loaded machine too
  options.parallelism = 8;
  options.tcpPorts = std::move(ports);
  return options;
}

// Devices in the SSDP, mDNS and WS-Discovery groups that answer each sweep.
std::vector<platform::LocalDevice> SweepResponders() {
  auto ssdp = Device({192, 168, 77, 2});
  ssdp.groups.push_back({239, 255, 255, 250});
  const std::string answer = "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:1::upnp:rootdevice\r\n\r\n";
  ssdp.udp[1900] = {platform::LocalUdpAnswer{{answer.begin(), answer.end()}}};
  auto mdns = Device({192, 168, 77, 3});
  mdns.groups.push_back({224, 0, 0, 251});
  mdns.udp[5353] = {};
  auto wsd = Device({192, 168, 77, 4});
  wsd.groups.push_back({239, 255, 255, 250});
  wsd.udp[3702] = {};
  return {ssdp, mdns, wsd};
}

// Whether the device at `address` was asked anything (its NBNS query counts).
bool Probed(const platform::LocalNetwork& network, std::string_view address) {
  return !ReceivedBy(network, address, "udp").empty();
}

class TryHardSweepTest : public testing::LocalNetworkTest {
 protected:
  ActiveDiscovery discovery_;
};

TEST_F(TryHardSweepTest, EachOpenPortGivesItsOwnRecordAndAnUnknownPortHasNoName) {
  auto nas = Device({192, 168, 9, 10});
  nas.tcp[22] = platform::LocalTcpPortState::Open;
  nas.tcp[8081] = platform::LocalTcpPortState::Open;
  Install({nas});
  const auto records = discovery_.TryHard({}, now_, Range(Ip(192, 168, 9, 10), Ip(192, 168, 9, 10), {22, 23, 8081}), {});

  std::vector<const LocalDeviceDetection*> ports;
  for (const auto& r : records) {
    EXPECT_NE(r.source, "tryHardCandidate");
    if (r.source == "tcpConnect") ports.push_back(&r);
  }
  ASSERT_THAT(ports, SizeIs(2));
  const LocalDeviceDetection& ssh = *ports[0];
  EXPECT_EQ(ssh.reason, "activeEnrichment");
  EXPECT_EQ(ssh.evidenceLevel, 45);
  EXPECT_EQ(ssh.protocol, 6u);
  EXPECT_EQ(ssh.remotePort, 22u);
  EXPECT_EQ(ssh.addressFamily, 4u);
  EXPECT_THAT(std::vector<int>(ssh.ipAddr.begin(), ssh.ipAddr.begin() + 4), ElementsAre(192, 168, 9, 10));
  ASSERT_THAT(ssh.services, SizeIs(1));
  EXPECT_EQ(ssh.services[0].source, "tcpConnect");
  EXPECT_EQ(ssh.services[0].transport, "tcp");
  EXPECT_EQ(ssh.services[0].port, 22);
  EXPECT_EQ(ssh.services[0].serviceName, "ssh");
  EXPECT_EQ(ssh.services[0].state, "open");
  ASSERT_THAT(ssh.metadata, SizeIs(1));
  EXPECT_EQ(ssh.metadata[0].key, "serviceName");
  EXPECT_EQ(ssh.metadata[0].value, "ssh");
  EXPECT_EQ(ssh.metadata[0].evidenceLevel, 45);

  const LocalDeviceDetection& unnamed = *ports[1];
  EXPECT_EQ(unnamed.remotePort, 8081u);
  ASSERT_THAT(unnamed.services, SizeIs(1));
  EXPECT_EQ(unnamed.services[0].serviceName, "");
  EXPECT_THAT(unnamed.metadata, IsEmpty());
}

TEST_F(TryHardSweepTest, TheEchoFollowsTheIcmpSettingAndUnicastMdnsIsAlwaysAsked) {
  for (const bool icmp : {false, true}) {
    auto host = Device({192, 168, 9, 11});
    host.echoTtl = 64;
    auto& network = Install({host});
    TryHardDiscoveryOptions options = Range(Ip(192, 168, 9, 11), Ip(192, 168, 9, 11));
    options.icmpEnabled = icmp;
    const auto records = discovery_.TryHard({}, now_, options, {});
    EXPECT_THAT(ReceivedBy(network, "192.168.9.11", "icmp"), SizeIs(icmp ? 1 : 0)) << icmp;
    const auto udp = ReceivedBy(network, "192.168.9.11", "udp");
    EXPECT_TRUE(std::any_of(udp.begin(), udp.end(), [](const auto& a) { return a["port"] == 5353; })) << icmp;
    const bool echoed = std::any_of(records.begin(), records.end(), [](const auto& r) { return r.source == "icmp"; });
    EXPECT_EQ(echoed, icmp);
  }
}

TEST_F(TryHardSweepTest, KnownPrivateIpv4HostsComeFirstThenTheRangeWithBothEnds) {
  std::vector<platform::LocalDevice> devices;
  for (const auto address : {std::array<std::uint8_t, 4>{10, 0, 0, 5}, {8, 8, 8, 8}, {192, 168, 1, 0},
                             {192, 168, 1, 1}, {192, 168, 1, 2}, {192, 168, 1, 255}}) {
    devices.push_back(Device(address));
  }
  auto& network = Install(devices);
  LocalDeviceDetection v6 = KnownHost({0, 0, 0, 0});
  v6.addressFamily = 6;
  v6.ipAddr = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 5};
  // This machine's own address lies in the range: an explicit range keeps it.
  platform::AdapterAddresses own;
  own.ifIndex = 7;
  platform::AdapterAddress unicast;
  unicast.bytes = {192, 168, 1, 1};
  unicast.onLinkPrefixLength = 24;
  own.unicast.push_back(unicast);
  platform::ScopedAdapterTable table({own});

  TryHardDiscoveryOptions options = Range(Ip(192, 168, 1, 0), Ip(192, 168, 1, 255));
  options.maxHosts = 3;
  discovery_.TryHard({v6, KnownHost({8, 8, 8, 8}), KnownHost({10, 0, 0, 5})}, now_, options, {});
  EXPECT_TRUE(Probed(network, "10.0.0.5"));
  EXPECT_FALSE(Probed(network, "8.8.8.8"));
  EXPECT_TRUE(Probed(network, "192.168.1.0"));
  EXPECT_TRUE(Probed(network, "192.168.1.1"));
  EXPECT_FALSE(Probed(network, "192.168.1.2"));

  TryHardDiscoveryOptions top = Range(Ip(192, 168, 255, 254), 0xFFFFFFFFu);
  devices.push_back(Device({192, 168, 255, 255}));
  auto& second = Install(devices);
  discovery_.TryHard({}, now_, top, {});
  EXPECT_TRUE(Probed(second, "192.168.255.255"));
}

TEST_F(TryHardSweepTest, WithoutARangeTheAdapterSubnetSkipsNetworkBroadcastAndOwnAddress) {
  auto& network = Install({Device({192, 168, 4, 0}), Device({192, 168, 4, 1}), Device({192, 168, 4, 2}),
                           Device({192, 168, 4, 3})});
  platform::AdapterAddresses adapter;
  adapter.ifIndex = 3;
  platform::AdapterAddress unicast;
  unicast.bytes = {192, 168, 4, 1};
  unicast.onLinkPrefixLength = 30;
  adapter.unicast.push_back(unicast);
  platform::ScopedAdapterTable table({adapter});
  TryHardDiscoveryOptions options;
  options.probeTimeoutMs = 100;
  options.tcpPorts = {22};
  discovery_.TryHard({}, now_, options, {});
  EXPECT_FALSE(Probed(network, "192.168.4.0"));
  EXPECT_FALSE(Probed(network, "192.168.4.1"));
  EXPECT_TRUE(Probed(network, "192.168.4.2"));
  EXPECT_FALSE(Probed(network, "192.168.4.3"));
}

TEST_F(TryHardSweepTest, NoMaximumBecomesOneAndAnEmptyPortListTheConfiguredOne) {
  auto first = Device({192, 168, 2, 1});
  first.tcp[8081] = platform::LocalTcpPortState::Open;
  auto& network = Install({first, Device({192, 168, 2, 2})});
  discovery_.tryHardDefaults.tcpPorts = {8081};
  TryHardDiscoveryOptions options = Range(Ip(192, 168, 2, 1), Ip(192, 168, 2, 2), {});
  options.maxHosts = 0;
  const auto records = discovery_.TryHard({}, now_, options, {});
  EXPECT_TRUE(Probed(network, "192.168.2.1"));
  EXPECT_FALSE(Probed(network, "192.168.2.2"));
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [](const auto& r) { return r.source == "tcpConnect" && r.remotePort == 8081; }));
}

TEST_F(TryHardSweepTest, AfterTheDeadlineOnlyTheSsdpSearchRuns) {
  platform::ManualClock clock;
  platform::ScopedClockOverride overrideClock(clock);
  auto first = Device({192, 168, 3, 1});
  first.tcp[22] = platform::LocalTcpPortState::Open;
  std::vector<platform::LocalDevice> devices = SweepResponders();
  devices.push_back(first);
  devices.push_back(Device({192, 168, 3, 2}));
  auto& network = Install(devices);

  // The deadline passes while the first candidate is being probed: its
  // port loop and the second candidate never start.
  std::atomic<bool> done{false};
  std::thread mover([&] {
    while (!done && !Probed(network, "192.168.3.1")) std::this_thread::sleep_for(1ms);
    clock.Advance(2h);
  });
  TryHardDiscoveryOptions options = Range(Ip(192, 168, 3, 1), Ip(192, 168, 3, 2));
  options.parallelism = 1;
  options.probeTimeoutMs = 300;
  const auto records = discovery_.TryHard({}, now_, options, {});
  done = true;
  mover.join();

  EXPECT_FALSE(Probed(network, "192.168.3.2"));
  EXPECT_FALSE(std::any_of(records.begin(), records.end(), [](const auto& r) { return r.source == "tcpConnect"; }));
  EXPECT_THAT(ReceivedBy(network, "192.168.77.2", "udp"), SizeIs(1));
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) { return r.source == "ssdp"; }));
  EXPECT_THAT(ReceivedBy(network, "192.168.77.3", "udp"), IsEmpty());
  EXPECT_THAT(ReceivedBy(network, "192.168.77.4", "udp"), IsEmpty());
}

TEST_F(TryHardSweepTest, BeforeTheDeadlineEverySweepRunsAndACancelBeforeTheStartSendsNothing) {
  auto& network = Install(SweepResponders());
  discovery_.TryHard({}, now_, Range(Ip(192, 168, 3, 9), Ip(192, 168, 3, 9)), {});
  EXPECT_THAT(ReceivedBy(network, "192.168.77.2", "udp"), SizeIs(1));
  EXPECT_THAT(ReceivedBy(network, "192.168.77.3", "udp"), SizeIs(1));
  EXPECT_THAT(ReceivedBy(network, "192.168.77.4", "udp"), SizeIs(1));

  auto& quiet = Install(SweepResponders());
  EXPECT_THAT(discovery_.TryHard({}, now_, Range(Ip(192, 168, 3, 9), Ip(192, 168, 3, 9)), [] { return true; }),
              IsEmpty());
  EXPECT_EQ(quiet.Received()["devices"][0]["received"].size() + quiet.Received()["devices"][1]["received"].size() +
                quiet.Received()["devices"][2]["received"].size(),
            0u);
}

}  // namespace
}  // namespace quill
