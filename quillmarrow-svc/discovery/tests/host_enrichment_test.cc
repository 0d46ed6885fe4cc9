// The enrichment pass on the simulated network and a manual clock: the
// multicast sweeps at most once per scan interval, and what `composed`
// holds when a cancel ends the pass early.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "discovery/active_discovery.h"
#include "discovery/tests/dns_message_writer.h"
#include "discovery/tests/local_network_fixture.h"
#include "platform/clock.h"
#include "platform/manual_clock.h"

namespace quill::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class HostEnrichmentTest : public LocalNetworkTest {
 protected:
  HostEnrichmentTest() {
    discovery_.probeTimeoutMs = 50;
    discovery_.smbConnectTimeoutMs = 50;
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride useClock_{clock_};
  ActiveDiscovery discovery_;
};

// A device that hears every group the sweeps ask and answers each.
LocalDevice Listener() {
  LocalDevice device = Device({192, 168, 1, 99});
  device.groups = {{239, 255, 255, 250}, {224, 0, 0, 251}};
  const std::string ssdp = "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:1::upnp:rootdevice\r\n\r\n";
  const std::string probeMatch = "<Envelope><Body><ProbeMatches><ProbeMatch><Address>urn:uuid:1</Address>"
                                 "</ProbeMatch></ProbeMatches></Body></Envelope>";
  device.udp[1900] = {LocalUdpAnswer{{ssdp.begin(), ssdp.end()}}};
  device.udp[5353] = {EchoedId(DnsMessageWriter(1).Ptr("_services._dns-sd._udp.local", "_ipp._tcp.local").Bytes())};
  device.udp[3702] = {LocalUdpAnswer{{probeMatch.begin(), probeMatch.end()}}};
  return device;
}

std::vector<std::string> SourcesOf(const std::vector<LocalDeviceDetection>& records) {
  std::vector<std::string> sources;
  for (const LocalDeviceDetection& record : records) sources.push_back(record.source);
  return sources;
}

std::vector<int> SweepPorts(const platform::LocalNetwork& network) {
  std::vector<int> ports;
  for (const nlohmann::json& arrival : ReceivedBy(network, "192.168.1.99", "udp")) ports.push_back(arrival["port"]);
  return ports;
}

TEST_F(HostEnrichmentTest, ASweepAtExactlyTheIntervalWaitsAndOneSecondLaterRuns) {
  Install({Listener()});
  EXPECT_THAT(SourcesOf(discovery_.Enrich({}, now_, false, {}, nullptr)), ElementsAre("ssdp", "mdns", "wsDiscovery"));
  clock_.Advance(300s);
  EXPECT_THAT(SourcesOf(discovery_.Enrich({}, now_, false, {}, nullptr)), IsEmpty())
      << "exactly the interval is not enough";
  clock_.Advance(1s);
  EXPECT_THAT(SourcesOf(discovery_.Enrich({}, now_, false, {}, nullptr)), ElementsAre("ssdp", "mdns", "wsDiscovery"));
}

TEST_F(HostEnrichmentTest, CancelLeavesUnstartedHostsOutOfComposedAndSkipsTheSweeps) {
  std::vector<LocalDevice> devices = {Listener()};
  std::vector<LocalDeviceDetection> hosts;
  for (std::uint8_t last = 1; last <= 4; ++last) {
    LocalDevice device = Device({192, 168, 1, last});
    device.udp[137].push_back(EchoedId(NbnsNodeStatusAnswer({{"HOST" + std::to_string(last)}})));
    devices.push_back(device);
    hosts.push_back(KnownHost({192, 168, 1, last}));
  }
  platform::LocalNetwork& network = Install(devices);
  discovery_.tryHardDefaults.parallelism = 1;
  discovery_.probeTimeoutMs = 1000;  // host 2's answer is immediate; a loaded machine may still be slow
  // Host 1 within its interval; the stop comes once host 2's probes have run.
  ASSERT_EQ(discovery_.SelectHostsToProbe({hosts[0]}, false, {}, nullptr).size(), 1u);
  const auto stop = [&] { return !ReceivedBy(network, "192.168.1.2", "udp").empty(); };
  std::vector<LocalDeviceDetection> composed = {hosts[3]};  // cleared first
  const std::vector<LocalDeviceDetection> records = discovery_.Enrich(hosts, now_, false, stop, &composed);
  ASSERT_EQ(composed.size(), 2u);
  EXPECT_EQ(composed[0].ipAddr[3], 1) << "left out for its interval";
  EXPECT_EQ(composed[1].ipAddr[3], 2) << "its probes ran";
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "nbns");
  EXPECT_EQ(records[0].metadata[0].value, "HOST2");
  EXPECT_THAT(ReceivedBy(network, "192.168.1.3", "udp"), IsEmpty());
  EXPECT_THAT(SweepPorts(network), IsEmpty());
}

TEST_F(HostEnrichmentTest, RecordsOfTheChosenHostsComeInChoiceOrderWithTheirTime) {
  std::vector<LocalDevice> devices;
  std::vector<LocalDeviceDetection> hosts;
  for (std::uint8_t last = 1; last <= 3; ++last) {
    LocalDevice device = Device({192, 168, 1, last});
    device.echoTtl = 64;
    device.udp[137].push_back(EchoedId(NbnsNodeStatusAnswer({{"HOST" + std::to_string(last)}}), 20ms * (4 - last)));
    devices.push_back(device);
    hosts.push_back(KnownHost({192, 168, 1, last}));
  }
  Install(devices);
  discovery_.probeTimeoutMs = 1000;  // later hosts answer sooner: the order is the choice's, not the answers'
  const std::vector<LocalDeviceDetection> records = discovery_.Enrich(hosts, now_, true, {}, nullptr);
  std::vector<std::string> seen;
  for (const LocalDeviceDetection& record : records) {
    seen.push_back(record.source + ":" + std::to_string(record.ipAddr[3]));
    EXPECT_EQ(record.detectionTime, 1767225600);
    EXPECT_TRUE(record.discoveredByProbe);
  }
  EXPECT_THAT(seen, ElementsAre("icmp:1", "nbns:1", "icmp:2", "nbns:2", "icmp:3", "nbns:3"));
}

}  // namespace
}  // namespace quill::testing
