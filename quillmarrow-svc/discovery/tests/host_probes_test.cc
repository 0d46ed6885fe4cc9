// One host's probes against devices of the simulated local network: what
// each probe sends, which answers it takes, and the records it makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "discovery/active_discovery.h"
#include "discovery/tests/dns_message_writer.h"
#include "discovery/tests/local_network_fixture.h"

namespace quill::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr Ipv4Address kNas{192, 168, 1, 20};

std::vector<std::string> Sources(const std::vector<LocalDeviceDetection>& records) {
  std::vector<std::string> sources;
  for (const LocalDeviceDetection& record : records) sources.push_back(record.source);
  return sources;
}

std::vector<std::pair<std::string, std::string>> Facts(const LocalDeviceDetection& record) {
  std::vector<std::pair<std::string, std::string>> facts;
  for (const LocalDeviceMetadataFact& fact : record.metadata) facts.emplace_back(fact.key, fact.value);
  return facts;
}

using HostProbesTest = LocalNetworkTest;

TEST(GuessOsFromTtlTest, TtlRangesNameTheFamilies) {
  struct Case {
    std::uint8_t ttl;
    std::optional<std::string> guess;
  };
  for (const Case& c : {Case{0, std::nullopt}, Case{1, "Linux/Android/iOS/macOS"}, Case{64, "Linux/Android/iOS/macOS"},
                        Case{65, "Windows"}, Case{128, "Windows"}, Case{129, "Network device"},
                        Case{255, "Network device"}}) {
    EXPECT_EQ(GuessOsFromTtl(c.ttl), c.guess) << int(c.ttl);
  }
}

TEST_F(HostProbesTest, EchoReplyTtlGivesTtlAndGuessAndTheProbeSendsItsPayload) {
  struct Case {
    std::uint8_t ttl;
    std::vector<std::pair<std::string, std::string>> facts;
  };
  for (const Case& c : {Case{64, {{"ttl", "64"}, {"osGuess", "Linux/Android/iOS/macOS"}}},
                        Case{65, {{"ttl", "65"}, {"osGuess", "Windows"}}},
                        Case{128, {{"ttl", "128"}, {"osGuess", "Windows"}}},
                        Case{129, {{"ttl", "129"}, {"osGuess", "Network device"}}}, Case{0, {{"ttl", "0"}}}}) {
    LocalDevice nas = Device(kNas);
    nas.echoTtl = c.ttl;
    platform::LocalNetwork& network = Install({nas});
    const std::vector<LocalDeviceDetection> records =
        EnrichHost(KnownHost(kNas), now_, 1000, 50, HostProbeSwitches{true, false}, {});
    ASSERT_THAT(Sources(records), ElementsAre("icmp")) << int(c.ttl);
    EXPECT_EQ(records[0].reason, "activeEnrichment");
    EXPECT_EQ(records[0].evidenceLevel, 45);
    EXPECT_EQ(records[0].detectionTime, 1767225600);
    EXPECT_EQ(records[0].interfaceIndex, 7u);
    EXPECT_EQ(Facts(records[0]), c.facts) << int(c.ttl);
    const std::vector<nlohmann::json> echoes = ReceivedBy(network, "192.168.1.20", "icmp");
    ASSERT_EQ(echoes.size(), 1u);
    const std::string payload("Quillmarrow-probe\0", 18);
    EXPECT_THAT(ArrivalBytes(echoes[0]), ElementsAreArray(payload.begin(), payload.end()));
  }
}

TEST_F(HostProbesTest, WithoutTheSwitchNoEchoAndNoUnicastMdnsAreSent) {
  LocalDevice nas = Device(kNas);
  nas.echoTtl = 64;
  platform::LocalNetwork& network = Install({nas});
  EXPECT_THAT(EnrichHost(KnownHost(kNas), now_, 100, 50, HostProbeSwitches{}, {}), IsEmpty());
  EXPECT_THAT(ReceivedBy(network, "192.168.1.20", "icmp"), IsEmpty());
  for (const nlohmann::json& udp : ReceivedBy(network, "192.168.1.20", "udp")) EXPECT_NE(udp["port"], 5353);
}

TEST_F(HostProbesTest, NodeStatusRequestIsFiftyBytesWithAFreshIdAndOnlyAUniqueNameCounts) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> answer;
    std::optional<std::string> name;
  };
  std::vector<std::uint8_t> fiftySix = NbnsNodeStatusAnswer({{"TESTNAS"}});
  fiftySix.resize(56);
  const std::vector<Case> cases = {
      {"unique after a group", NbnsNodeStatusAnswer({{"WORKGROUP", 0x00, true}, {"TESTNAS", 0x20}}), "TESTNAS"},
      {"group names only", NbnsNodeStatusAnswer({{"WORKGROUP", 0x00, true}, {"WORKGROUP", 0x1E, true}}), std::nullopt},
      {"56 bytes", fiftySix, std::nullopt},
      {"blank name skipped", NbnsNodeStatusAnswer({{"   "}, {"PRINTER"}}), "PRINTER"},
  };
  std::vector<std::vector<std::uint8_t>> requests;
  for (const Case& c : cases) {
    LocalDevice nas = Device(kNas);
    nas.udp[137].push_back(EchoedId(c.answer));
    platform::LocalNetwork& network = Install({nas});
    EXPECT_EQ(QueryNetbiosNodeName(KnownHost(kNas), 1000), c.name) << c.what;
    const std::vector<nlohmann::json> arrivals = ReceivedBy(network, "192.168.1.20", "udp");
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0]["port"], 137);
    requests.push_back(ArrivalBytes(arrivals[0]));
  }
  std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x20, 'C', 'K'};
  expected.insert(expected.end(), 30, 'A');
  expected.insert(expected.end(), {0, 0, 0x21, 0, 1});
  for (std::vector<std::uint8_t>& request : requests) {
    ASSERT_EQ(request.size(), 50u);
    request[0] = request[1] = 0;
    EXPECT_EQ(request, expected);
  }
}

TEST_F(HostProbesTest, NodeStatusAnswerWithAnotherIdIsDroppedAndTheRightOneStillTaken) {
  LocalDevice nas = Device(kNas);
  // A guessed id arrives first; the device's own answer follows.
  std::vector<std::uint8_t> spoof = NbnsNodeStatusAnswer({{"SPOOFED"}});
  spoof[0] = 0x51;
  spoof[1] = 0x4D;
  nas.udp[137] = {LocalUdpAnswer{spoof, AnswerIdCopy::None, 0ms}, EchoedId(NbnsNodeStatusAnswer({{"TESTNAS"}}), 50ms)};
  Install({nas});
  EXPECT_EQ(QueryNetbiosNodeName(KnownHost(kNas), 1000), "TESTNAS");

  nas.udp[137] = {LocalUdpAnswer{spoof, AnswerIdCopy::None, 0ms}};
  Install({nas});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QueryNetbiosNodeName(KnownHost(kNas), 200), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms) << "reading went on to the timeout";
}

TEST_F(HostProbesTest, NetApiOnlyAfterPort445AcceptsAndAlwaysAnonymous) {
  platform::LocalNetApiFacts facts;
  facts.serverName = u"NAS";
  facts.comment = u"Files";
  facts.serverType = 0x9003;
  facts.computerName = u"NAS";
  facts.langroup = u"HOME";
  facts.anonymous = true;
  struct Case {
    const char* what;
    std::optional<LocalTcpPortState> port445;
    bool anonymous;
    bool workstation;
    std::vector<std::pair<std::string, std::string>> facts;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"all facts", LocalTcpPortState::Open, true, true,
       {{"serverName", "NAS"}, {"serverComment", "Files"}, {"serverType", "36867"}, {"workstationName", "NAS"},
        {"workgroup", "HOME"}},
       2},
      {"server only", LocalTcpPortState::Open, true, false,
       {{"serverName", "NAS"}, {"serverComment", "Files"}, {"serverType", "36867"}}, 2},
      {"authenticated callers only", LocalTcpPortState::Open, false, true, {}, 2},
      {"445 refused", LocalTcpPortState::Refused, true, true, {}, 0},
      {"445 silent", LocalTcpPortState::Silent, true, true, {}, 0},
  };
  for (const Case& c : cases) {
    LocalDevice nas = Device(kNas);
    if (c.port445) nas.tcp[445] = *c.port445;
    nas.netApi = facts;
    nas.netApi->anonymous = c.anonymous;
    nas.netApi->workstation = c.workstation;
    platform::LocalNetwork& network = Install({nas});
    std::vector<std::pair<std::string, std::string>> got;
    for (const LocalDeviceMetadataFact& fact : QueryWindowsNetApiMetadata(KnownHost(kNas), 500)) {
      EXPECT_EQ(fact.source, "windowsNetApi");
      got.emplace_back(fact.key, fact.value);
    }
    EXPECT_EQ(got, c.facts) << c.what;
    const nlohmann::json calls = network.Received()["netApiCalls"];
    ASSERT_EQ(calls.size(), c.calls) << c.what;
    for (const nlohmann::json& call : calls) {
      EXPECT_EQ(call["credential"], "anonymous") << c.what;
      EXPECT_EQ(call["server"], "\\\\192.168.1.20");
    }
  }
}

TEST_F(HostProbesTest, TcpConnectOpenIsTrueRefusedAndSilentFalseAndIpv6NeverTried) {
  LocalDevice nas = Device(kNas);
  nas.tcp[22] = LocalTcpPortState::Open;
  nas.tcp[23] = LocalTcpPortState::Refused;
  nas.tcp[24] = LocalTcpPortState::Silent;
  Install({nas});
  EXPECT_TRUE(TcpConnectProbe(KnownHost(kNas), 22, 1000));
  EXPECT_FALSE(TcpConnectProbe(KnownHost(kNas), 23, 100));
  EXPECT_FALSE(TcpConnectProbe(KnownHost(kNas), 24, 100));
  LocalDeviceDetection v6 = KnownHost(kNas);
  v6.addressFamily = 6;
  EXPECT_FALSE(TcpConnectProbe(v6, 22, 100));
}

}  // namespace
}  // namespace quill::testing
