// The SSDP search and the WS-Discovery probe against devices of the
// in-process simulated network: the bytes that leave, the records that
// answers become, the listening window, the caps and the description fetch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "discovery/active_discovery.h"
#include "discovery/ssdp_search.h"
#include "discovery/ws_discovery_probe.h"
#include "platform/hex.h"
#include "platform/local_network.h"
#include "platform/sockets.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using platform::Ipv4Address;
using platform::LocalDevice;
using platform::LocalHttpPath;
using platform::LocalTcpPortState;
using platform::LocalUdpAnswer;
using platform::ScopedLocalNetwork;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
constexpr Ipv4Address kGroup{239, 255, 255, 250};

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string SsdpAnswer(std::string_view location, std::string_view extra = "") {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLOCATION: " + std::string(location) +
         "  \r\nST: upnp:rootdevice\t\r\nUSN: uuid:1234::upnp:rootdevice\r\nSERVER: Linux UPnP/1.1\r\n" +
         std::string(extra) + "\r\n";
}

LocalDevice GroupDevice(Ipv4Address address, std::uint16_t port, std::vector<LocalUdpAnswer> answers) {
  LocalDevice device;
  device.address = address;
  device.groups.push_back(kGroup);
  device.udp[port] = std::move(answers);
  return device;
}

LocalDevice DescribedDevice(Ipv4Address address, std::string location, std::vector<LocalHttpPath> paths) {
  LocalDevice device = GroupDevice(address, 1900, {LocalUdpAnswer{Bytes(SsdpAnswer(location))}});
  device.tcp[80] = LocalTcpPortState::Open;
  device.http = std::move(paths);
  return device;
}

std::string MetadataValue(const LocalDeviceDetection& record, std::string_view key) {
  for (const auto& fact : record.metadata) {
    if (fact.key == key) return fact.value;
  }
  return {};
}

std::vector<std::string> Keys(const LocalDeviceDetection& record) {
  std::vector<std::string> keys;
  for (const auto& fact : record.metadata) keys.push_back(fact.key);
  return keys;
}

// The payloads of what reached the device at `index` on `transport`.
std::vector<std::string> Arrivals(const platform::LocalNetwork& network, std::size_t index, std::string_view transport) {
  std::vector<std::string> texts;
  const auto received = network.Received();
  for (const auto& arrival : received["devices"][index]["received"]) {
    if (arrival["transport"] != transport) continue;
    const auto bytes = platform::BytesFromHex(arrival["bytes"].get<std::string>());
    texts.emplace_back(bytes->begin(), bytes->end());
  }
  return texts;
}

class MulticastSweepsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(platform::EnsureWinsockStarted(), 0); }
};

TEST_F(MulticastSweepsTest, SsdpSearchSendsTheNinetyFourByteRequestAndReadsTrimmedHeaders) {
  ScopedLocalNetwork network({GroupDevice({192, 168, 1, 30}, 1900, {LocalUdpAnswer{Bytes(SsdpAnswer("http://192.168.1.30:80/d.xml"))}})});
  const auto records = SearchSsdp(kNow, 200, false);

  ASSERT_THAT(Arrivals(network.Network(), 0, "udp"), ElementsAre(std::string(SsdpSearchRequest())));
  EXPECT_EQ(SsdpSearchRequest().size(), 94u);
  EXPECT_EQ(SsdpSearchRequest(),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n");
  ASSERT_THAT(records, SizeIs(1));
  const LocalDeviceDetection& r = records[0];
  EXPECT_THAT(Keys(r), ElementsAre("location", "server", "st", "usn"));
  EXPECT_EQ(MetadataValue(r, "location"), "http://192.168.1.30:80/d.xml");
  EXPECT_EQ(MetadataValue(r, "st"), "upnp:rootdevice");
  EXPECT_EQ(r.source, "ssdp");
  EXPECT_EQ(r.reason, "activeDiscovery");
  EXPECT_EQ(r.evidenceLevel, 55);
  EXPECT_EQ(r.detectionTime, 1'700'000'000);
  EXPECT_EQ(r.addressFamily, 4u);
  EXPECT_THAT(std::vector<int>(r.ipAddr.begin(), r.ipAddr.begin() + 5), ElementsAre(192, 168, 1, 30, 0));
  EXPECT_EQ(r.protocol, 17u);
  EXPECT_EQ(r.remotePort, 1900u);
  EXPECT_TRUE(r.discoveredByProbe);
  ASSERT_THAT(r.services, SizeIs(1));
  EXPECT_EQ(r.services[0].source, "ssdp");
  EXPECT_EQ(r.services[0].transport, "udp");
  EXPECT_EQ(r.services[0].port, 1900);
  EXPECT_EQ(r.services[0].serviceName, "ssdp");
  EXPECT_EQ(r.services[0].state, "responded");
  EXPECT_EQ(r.services[0].evidenceLevel, 55);
}

TEST_F(MulticastSweepsTest, SsdpAnswerAfterNineHundredMillisecondsIsKeptWithAShortProbeTimeout) {
  // A device may wait up to MX (1 s) before it answers; a 450 ms receive
  // timeout alone would have ended the sweep before it.
  ScopedLocalNetwork network({GroupDevice({192, 168, 1, 31}, 1900,
                                          {LocalUdpAnswer{Bytes(SsdpAnswer("http://192.168.1.31/d.xml")), {}, 900ms}})});
  const auto started = std::chrono::steady_clock::now();
  const auto records = SearchSsdp(kNow, 450, false);
  EXPECT_THAT(records, SizeIs(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1250ms);
}

TEST_F(MulticastSweepsTest, OversizeDatagramIsKeptCutAndTheSweepReadsOn) {
  std::string big = SsdpAnswer("http://192.168.1.32/big.xml", "X-PAD: " + std::string(3000, 'p') + "\r\n");
  ScopedLocalNetwork network({GroupDevice({192, 168, 1, 32}, 1900,
                                          {LocalUdpAnswer{Bytes(SsdpAnswer("http://192.168.1.32/a.xml"))},
                                           LocalUdpAnswer{Bytes(big)},
                                           LocalUdpAnswer{Bytes(SsdpAnswer("http://192.168.1.32/c.xml"))}})});
  const auto records = SearchSsdp(kNow, 200, false);
  ASSERT_THAT(records, SizeIs(3));
  EXPECT_EQ(MetadataValue(records[0], "location"), "http://192.168.1.32/a.xml");
  EXPECT_EQ(MetadataValue(records[1], "location"), "http://192.168.1.32/big.xml");
  EXPECT_EQ(MetadataValue(records[2], "location"), "http://192.168.1.32/c.xml");
}

TEST_F(MulticastSweepsTest, SweepsStopAtFiveHundredTwelveRecordsWithoutReadingFurtherAnswers) {
  for (const std::size_t answers : {std::size_t{513}, std::size_t{10'000}}) {
    std::vector<LocalUdpAnswer> list(answers, LocalUdpAnswer{Bytes(SsdpAnswer("http://192.168.1.33/d.xml"))});
    ScopedLocalNetwork network({GroupDevice({192, 168, 1, 33}, 1900, list)});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THAT(SearchSsdp(kNow, 200, false), SizeIs(512)) << answers;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << answers;
  }
}

TEST_F(MulticastSweepsTest, DatagramsWithoutHeadersOrMetadataAddNoRecord) {
  ScopedLocalNetwork network({GroupDevice({192, 168, 1, 34}, 1900, {LocalUdpAnswer{Bytes("HTTP/1.1 200 OK\r\n\r\n")}}),
                              GroupDevice({192, 168, 1, 35}, 3702, {LocalUdpAnswer{Bytes("<s:Envelope/>")}})});
  EXPECT_THAT(SearchSsdp(kNow, 150, false), IsEmpty());
  EXPECT_THAT(ProbeWsDiscovery(kNow, 150), IsEmpty());
}

struct FetchCase {
  const char* name;
  std::string location;
  std::vector<LocalHttpPath> paths;
  std::vector<std::string> expectedKeys;
  std::string friendlyName;
  std::size_t requests;  // HTTP requests that reached the device
};

TEST_F(MulticastSweepsTest, DescriptionsAreFetchedOnlyOverPlainHttpFromTheAnsweringDevice) {
  const std::string description =
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
      "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
      "<friendlyName> Router One </friendlyName><manufacturer>Acme</manufacturer>"
      "<modelName>AC-1</modelName><modelNumber>1.0</modelNumber></device></root>";
  const std::vector<std::string> headers{"location", "server", "st", "usn"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> keys = headers;
    keys.insert(keys.end(), extra.begin(), extra.end());
    return keys;
  };
  const std::vector<FetchCase> cases = {
      {"same host", "http://192.168.1.40:80/d.xml?x=1", {LocalHttpPath{80, "/d.xml?x=1", 200, "text/xml", description}},
       with({"friendlyName", "manufacturer", "modelName", "modelNumber", "deviceType"}), "Router One", 1},
      {"another address", "http://192.168.1.41/d.xml", {LocalHttpPath{80, "/d.xml", 200, "text/xml", description}}, headers, "", 0},
      {"a name", "http://router.local/d.xml", {LocalHttpPath{80, "/d.xml", 200, "text/xml", description}}, headers, "", 0},
      {"https", "https://192.168.1.40/d.xml", {LocalHttpPath{80, "/d.xml", 200, "text/xml", description}}, headers, "", 0},
      {"redirect body parsed, not followed", "http://192.168.1.40/old.xml",
       {LocalHttpPath{80, "/old.xml", 302, "text/xml", "<root><friendlyName>Moved</friendlyName></root>"},
        LocalHttpPath{80, "/new.xml", 200, "text/xml", description}},
       with({"friendlyName"}), "Moved", 1},
      {"element with children", "http://192.168.1.40/d.xml",
       {LocalHttpPath{80, "/d.xml", 200, "text/xml", "<root><friendlyName><b>x</b></friendlyName></root>"}}, headers, "", 1},
      {"no path", "http://192.168.1.40", {LocalHttpPath{80, "/", 404, "text/xml", "<friendlyName>Error page</friendlyName>"}},
       with({"friendlyName"}), "Error page", 1},
  };
  for (const FetchCase& c : cases) {
    ScopedLocalNetwork network({DescribedDevice({192, 168, 1, 40}, c.location, c.paths)});
    // Generous: each HTTP phase of a fetch waits this long on a loaded machine.
    const auto records = SearchSsdp(kNow, 1000, true);
    ASSERT_THAT(records, SizeIs(1)) << c.name;
    EXPECT_EQ(Keys(records[0]), c.expectedKeys) << c.name;
    EXPECT_EQ(MetadataValue(records[0], "friendlyName"), c.friendlyName) << c.name;
    EXPECT_THAT(Arrivals(network.Network(), 0, "tcp"), SizeIs(c.requests)) << c.name;
  }
}

TEST_F(MulticastSweepsTest, DescriptionRequestIsAPlainGetWithTheProductsAgent) {
  ScopedLocalNetwork network({DescribedDevice({192, 168, 1, 40}, "http://192.168.1.40:80/d.xml",
                                              {LocalHttpPath{80, "/d.xml", 200, "text/xml", "<friendlyName>P</friendlyName>"}})});
  ASSERT_THAT(SearchSsdp(kNow, 1000, true), SizeIs(1));
  const auto requests = Arrivals(network.Network(), 0, "tcp");
  ASSERT_THAT(requests, SizeIs(1));
  EXPECT_THAT(requests[0], ::testing::StartsWith("GET /d.xml HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], ::testing::HasSubstr("\r\nUser-Agent: Quillmarrow\r\n"));
}

TEST_F(MulticastSweepsTest, StalledDescriptionKeepsTheHeaderFactsWithinTheTimeouts) {
  ScopedLocalNetwork network({DescribedDevice({192, 168, 1, 40}, "http://192.168.1.40/d.xml",
                                              {LocalHttpPath{80, "/d.xml", 200, "text/xml", "<friendlyName>P</friendlyName>", true}})});
  const auto started = std::chrono::steady_clock::now();
  const auto records = SearchSsdp(kNow, 200, true);
  ASSERT_THAT(records, SizeIs(1));
  EXPECT_THAT(Keys(records[0]), ElementsAre("location", "server", "st", "usn"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

const char* const kProbeMatch =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
    "<soap:Header><wsa:RelatesTo>{messageId}</wsa:RelatesTo></soap:Header><soap:Body><wsd:ProbeMatches><wsd:ProbeMatch>"
    "<wsa:EndpointReference><wsa:Address>urn:uuid:9b5d2a4e-0000-4000-8000-000000000001</wsa:Address></wsa:EndpointReference>"
    "<wsd:Types>wsdp:Device pub:Computer</wsd:Types><wsd:Scopes>http://x/ThisDevice/name/Living%20Room</wsd:Scopes>"
    "<wsd:XAddrs>http://192.168.1.50:5357/9b5d</wsd:XAddrs><wsd:MetadataVersion>1</wsd:MetadataVersion>"
    "</wsd:ProbeMatch></wsd:ProbeMatches></soap:Body></soap:Envelope>";

TEST_F(MulticastSweepsTest, WsDiscoveryProbeIs482BytesWithAFreshMessageIdEachSweep) {
  ScopedLocalNetwork network({GroupDevice({192, 168, 1, 50}, 3702,
                                          {LocalUdpAnswer{Bytes(kProbeMatch), platform::AnswerIdCopy::WsDiscovery}})});
  const auto first = ProbeWsDiscovery(kNow, 200);
  const auto second = ProbeWsDiscovery(kNow, 200);

  const auto probes = Arrivals(network.Network(), 0, "udp");
  ASSERT_THAT(probes, SizeIs(2));
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
      "<s:Header><a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action><a:MessageID>urn:uuid:";
  const std::string tail =
      "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To></s:Header><s:Body><d:Probe /></s:Body></s:Envelope>";
  std::set<std::string> ids;
  for (const std::string& probe : probes) {
    ASSERT_EQ(probe.size(), 482u);
    EXPECT_EQ(probe.substr(0, head.size()), head);
    EXPECT_EQ(probe.substr(probe.size() - tail.size()), tail);
    const std::string uuid = probe.substr(head.size(), 36);
    EXPECT_THAT(uuid, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    ids.insert(uuid);
  }
  EXPECT_THAT(ids, SizeIs(2));
  EXPECT_EQ(network.Network().Received()["devices"][0]["received"][0]["ttl"], 1);

  ASSERT_THAT(first, SizeIs(1));
  ASSERT_THAT(second, SizeIs(1));
  const LocalDeviceDetection& r = first[0];
  EXPECT_EQ(r.source, "wsDiscovery");
  EXPECT_EQ(r.remotePort, 3702u);
  EXPECT_THAT(Keys(r), ElementsAre("endpointAddress", "types", "xAddrs", "metadataVersion", "scopes", "deviceName"));
  EXPECT_EQ(MetadataValue(r, "deviceName"), "Living Room");
  ASSERT_THAT(r.services, SizeIs(1));
  EXPECT_EQ(r.services[0].serviceName, "ws-discovery");
  EXPECT_EQ(r.services[0].port, 3702);
}

}  // namespace
}  // namespace quill
