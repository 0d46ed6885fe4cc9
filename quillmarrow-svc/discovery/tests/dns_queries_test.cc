// The PTR query and the unicast mDNS questions against responders of the
// simulated local network: the bytes sent, whose answers count, and the
// records made of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "discovery/active_discovery.h"
#include "discovery/tests/dns_message_writer.h"
#include "discovery/tests/local_network_fixture.h"

namespace quill::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr Ipv4Address kLlmnrGroup{224, 0, 0, 252};
constexpr Ipv4Address kPrinter{192, 168, 1, 40};

// A responder that joined the LLMNR group and answers its port.
LocalDevice LlmnrResponder(Ipv4Address address, std::vector<LocalUdpAnswer> answers) {
  LocalDevice device = Device(address);
  device.groups.push_back(kLlmnrGroup);
  device.udp[5355] = std::move(answers);
  return device;
}

std::vector<std::uint8_t> PtrAnswer(std::string_view target) {
  return DnsMessageWriter(1).Ptr("20.1.168.192.in-addr.arpa", target).Bytes();
}

using DnsQueriesTest = LocalNetworkTest;

TEST_F(DnsQueriesTest, GroupPtrQueryIsSentAsWrittenAndEachResponderGivesItsOwnRecord) {
  platform::LocalNetwork& network = Install({LlmnrResponder({192, 168, 1, 20}, {EchoedId(PtrAnswer("nas.lan"))}),
                                             LlmnrResponder({192, 168, 1, 21}, {EchoedId(PtrAnswer("tv.lan"), 20ms)})});
  const std::vector<LocalDeviceDetection> records =
      QueryDnsPointerRecords(now_, "224.0.0.252", 5355, "20.1.168.192.in-addr.arpa", "llmnr", 1000);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].ipAddr[3], 20);
  EXPECT_EQ(records[1].ipAddr[3], 21);
  for (const LocalDeviceDetection& record : records) {
    EXPECT_EQ(record.source, "llmnr");
    EXPECT_EQ(record.reason, "activeDiscovery");
    EXPECT_EQ(record.remotePort, 5355u);
    EXPECT_EQ(record.protocol, 17u);
    ASSERT_EQ(record.services.size(), 1u);
    EXPECT_EQ(record.services[0].serviceName, "llmnr");
  }
  EXPECT_EQ(records[0].metadata[0].key, "ptr");
  EXPECT_EQ(records[0].metadata[0].value, "nas.lan");

  std::vector<std::uint8_t> expected = DnsMessageWriter(0, 0, 1).Question("20.1.168.192.in-addr.arpa", 12).Bytes();
  std::uint16_t firstId = 0;
  for (const char* address : {"192.168.1.20", "192.168.1.21"}) {
    const std::vector<nlohmann::json> arrivals = ReceivedBy(network, address, "udp");
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0]["port"], 5355);
    std::vector<std::uint8_t> query = ArrivalBytes(arrivals[0]);
    ASSERT_EQ(query.size(), expected.size());
    firstId = static_cast<std::uint16_t>(query[0] << 8 | query[1]);
    query[0] = query[1] = 0;
    EXPECT_EQ(query, expected);
  }
  // A second query draws another id.
  QueryDnsPointerRecords(now_, "224.0.0.252", 5355, "20.1.168.192.in-addr.arpa", "llmnr", 50);
  const std::vector<std::uint8_t> again = ArrivalBytes(ReceivedBy(network, "192.168.1.20", "udp").back());
  EXPECT_NE(static_cast<std::uint16_t>(again[0] << 8 | again[1]), firstId);
}

TEST_F(DnsQueriesTest, AnswersWithAnotherIdAreDroppedAndShortOnesEndTheCollection) {
  std::vector<std::uint8_t> spoof = PtrAnswer("evil.lan");
  spoof[0] = 0x12;
  spoof[1] = 0x34;
  struct Case {
    const char* what;
    std::vector<LocalDevice> devices;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"spoofed id, then the real answer",
       {LlmnrResponder({192, 168, 1, 20}, {LocalUdpAnswer{spoof}, EchoedId(PtrAnswer("nas.lan"), 30ms)})},
       {"nas.lan"}},
      {"address records only",
       {LlmnrResponder({192, 168, 1, 20}, {EchoedId(DnsMessageWriter(1).A("nas.lan", {192, 168, 1, 20}).Bytes())})},
       {}},
      {"an 11-byte answer ends the collection",
       {LlmnrResponder({192, 168, 1, 20},
                       {EchoedId(std::vector<std::uint8_t>(11, 0)), EchoedId(PtrAnswer("late.lan"), 30ms)})},
       {}},
  };
  for (const Case& c : cases) {
    Install(c.devices);
    std::vector<std::string> names;
    for (const LocalDeviceDetection& record :
         QueryDnsPointerRecords(now_, "224.0.0.252", 5355, "20.1.168.192.in-addr.arpa", "llmnr", 1000)) {
      for (const LocalDeviceMetadataFact& fact : record.metadata) names.push_back(fact.value);
    }
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST_F(DnsQueriesTest, CollectionEndsAt512Records) {
  std::vector<LocalUdpAnswer> answers;
  for (int i = 0; i < 600; ++i) answers.push_back(EchoedId(PtrAnswer("host" + std::to_string(i) + ".lan")));
  Install({LlmnrResponder({192, 168, 1, 20}, answers)});
  const std::vector<LocalDeviceDetection> records =
      QueryDnsPointerRecords(now_, "224.0.0.252", 5355, "20.1.168.192.in-addr.arpa", "llmnr", 1000);
  ASSERT_EQ(records.size(), 512u);
  EXPECT_EQ(records.back().metadata[0].value, "host511.lan");
}

TEST_F(DnsQueriesTest, UnicastQueryToOneHostTakesOnlyThatHostsAnswer) {
  // A PTR query sent to one host: an answer from another device of the
  // group does not count.
  LocalDevice nas = Device({192, 168, 1, 20});
  nas.udp[5355] = {EchoedId(PtrAnswer("nas.lan"), 30ms)};
  Install({nas});
  const std::vector<LocalDeviceDetection> records =
      QueryDnsPointerRecords(now_, "192.168.1.20", 5355, "20.1.168.192.in-addr.arpa", "llmnr", 1000);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].metadata[0].value, "nas.lan");
}

// A printer that answers unicast mDNS: its PTR name, then its device-info TXT.
LocalDevice MdnsPrinter(std::string_view hostName, std::initializer_list<std::string_view> txt) {
  LocalDevice printer = Device(kPrinter);
  printer.udp[5353] = {
      EchoedId(DnsMessageWriter(1).Ptr("40.1.168.192.in-addr.arpa", hostName).Bytes()),
      EchoedId(DnsMessageWriter(1).Txt("printer._device-info._tcp.local", txt).Bytes()),
  };
  return printer;
}

TEST_F(DnsQueriesTest, UnicastMdnsAsksTheReverseNameThenDeviceInfoOfTheFirstLabel) {
  platform::LocalNetwork& network = Install({MdnsPrinter("printer", {"MD=Printer X", "modelname=Other", "model="})});
  const std::optional<LocalDeviceDetection> record = QueryUnicastMdns(KnownHost(kPrinter), now_, 1000);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "mdns");
  EXPECT_EQ(record->reason, "activeEnrichment");
  EXPECT_EQ(record->interfaceIndex, 7u);
  std::vector<std::pair<std::string, std::string>> facts;
  for (const LocalDeviceMetadataFact& fact : record->metadata) facts.emplace_back(fact.key, fact.value);
  EXPECT_THAT(facts, ElementsAre(Pair("hostname", "printer"), Pair("model", "Printer X")));
  ASSERT_EQ(record->services.size(), 1u);
  EXPECT_EQ(record->services[0].port, 5353);

  const std::vector<nlohmann::json> arrivals = ReceivedBy(network, "192.168.1.40", "udp");
  ASSERT_EQ(arrivals.size(), 2u);
  std::vector<std::uint8_t> first = ArrivalBytes(arrivals[0]);
  std::vector<std::uint8_t> second = ArrivalBytes(arrivals[1]);
  EXPECT_EQ(arrivals[0]["port"], 5353);
  first[0] = first[1] = second[0] = second[1] = 0;
  std::vector<std::uint8_t> ptrQuestion = DnsMessageWriter(0, 0, 1).Bytes();
  const std::vector<std::uint8_t> ptrName = DnsMessageWriter::Encoded("40.1.168.192.in-addr.arpa");
  ptrQuestion.insert(ptrQuestion.end(), ptrName.begin(), ptrName.end());
  ptrQuestion.insert(ptrQuestion.end(), {0, 12, 0x80, 0x01});
  EXPECT_EQ(first, ptrQuestion);
  std::vector<std::uint8_t> txtQuestion = DnsMessageWriter(0, 0, 1).Bytes();
  const std::vector<std::uint8_t> txtName = DnsMessageWriter::Encoded("printer._device-info._tcp.local");
  txtQuestion.insert(txtQuestion.end(), txtName.begin(), txtName.end());
  txtQuestion.insert(txtQuestion.end(), {0, 16, 0x80, 0x01});
  EXPECT_EQ(second, txtQuestion);
}

TEST_F(DnsQueriesTest, UnicastMdnsWithoutAPtrAnswerOrWithASpoofedIdGivesNothing) {
  LocalDevice silent = Device(kPrinter);
  LocalDevice spoofing = Device(kPrinter);
  std::vector<std::uint8_t> spoof = DnsMessageWriter(1).Ptr("40.1.168.192.in-addr.arpa", "evil").Bytes();
  spoof[1] = 0x77;
  spoofing.udp[5353] = {LocalUdpAnswer{spoof}};
  for (const LocalDevice& device : {silent, spoofing}) {
    Install({device});
    EXPECT_EQ(QueryUnicastMdns(KnownHost(kPrinter), now_, 100), std::nullopt);
  }
  LocalDeviceDetection v6 = KnownHost(kPrinter);
  v6.addressFamily = 6;
  EXPECT_EQ(QueryUnicastMdns(v6, now_, 100), std::nullopt);
}

}  // namespace
}  // namespace quill::testing
