#include "discovery/dns_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns_message_writer.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using testing::DnsMessageWriter;

using Bytes = std::vector<std::uint8_t>;

LocalDeviceDetection RecordOf(std::int32_t family, std::initializer_list<std::uint8_t> address) {
  LocalDeviceDetection record;
  record.addressFamily = family;
  std::copy(address.begin(), address.end(), record.ipAddr.begin());
  return record;
}

TEST(ReversePointerNameTest, Ipv4IsReversedDecimalUnderInAddrArpa) {
  EXPECT_EQ(ReversePointerName(RecordOf(4, {192, 168, 1, 20})), "20.1.168.192.in-addr.arpa");
}

TEST(ReversePointerNameTest, Ipv6IsThirtyTwoNibblesLastByteFirst) {
  // 2001:db8::1
  const auto name = ReversePointerName(
      RecordOf(6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xa1}));
  EXPECT_EQ(name, "1.a.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
}

TEST(ReversePointerNameTest, OtherFamiliesHaveNoName) {
  EXPECT_EQ(ReversePointerName(RecordOf(0, {10, 0, 0, 1})), std::nullopt);
  EXPECT_EQ(ReversePointerName(RecordOf(2, {10, 0, 0, 1})), std::nullopt);
}

TEST(AppendDnsNameTest, WritesLabelsAndOneZeroByte) {
  struct Case {
    std::string name;
    Bytes wire;
  };
  const Case cases[] = {
      {"printer.local", {7, 'p', 'r', 'i', 'n', 't', 'e', 'r', 5, 'l', 'o', 'c', 'a', 'l', 0}},
      {"printer.local.", {7, 'p', 'r', 'i', 'n', 't', 'e', 'r', 5, 'l', 'o', 'c', 'a', 'l', 0}},
      {"", {0}},
      {".", {0}},
      {"a", {1, 'a', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = {0xAA};
    ASSERT_TRUE(AppendDnsName(buffer, c.name));
    Bytes expected = {0xAA};
    expected.insert(expected.end(), c.wire.begin(), c.wire.end());
    EXPECT_EQ(buffer, expected);
  }
}

TEST(AppendDnsNameTest, TakesLabelsAndNamesUpToTheWireLimits) {
  Bytes buffer;
  EXPECT_TRUE(AppendDnsName(buffer, std::string(63, 'x') + ".local"));
  // Four labels of 62 and one of 1: 4 * 63 + 2 + 1 = 255 bytes with the zero.
  const std::string label(62, 'y');
  buffer.clear();
  ASSERT_TRUE(AppendDnsName(buffer, label + "." + label + "." + label + "." + label + ".z"));
  EXPECT_EQ(buffer.size(), 255u);
}

// A name received from a peer and echoed into a query must never make a
// malformed message: such names are refused and nothing is written.
TEST(AppendDnsNameTest, RefusesNamesThatWouldMakeAMalformedQuery) {
  const std::string label62(62, 'y');
  const std::string cases[] = {
      std::string(64, 'x') + ".local",
      "printer." + std::string(200, 'x'),
      label62 + "." + label62 + "." + label62 + "." + label62 + ".zz",  // 256 bytes
      "a..b",
      ".local",
      "printer.local..",
  };
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    Bytes buffer = {1, 2, 3};
    EXPECT_FALSE(AppendDnsName(buffer, name));
    EXPECT_EQ(buffer, (Bytes{1, 2, 3}));
    EXPECT_EQ(BuildDnsPointerQuery(name), std::nullopt);
    EXPECT_EQ(BuildUnicastMdnsQuestion(name, kDnsTypePtr), std::nullopt);
  }
}

TEST(DnsQueriesTest, PointerQueryAndUnicastQuestionAsSent) {
  const Bytes name = DnsMessageWriter::Encoded("20.1.168.192.in-addr.arpa");
  Bytes pointer = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  pointer.insert(pointer.end(), name.begin(), name.end());
  Bytes unicast = pointer;
  pointer.insert(pointer.end(), {0, 12, 0, 1});
  unicast.insert(unicast.end(), {0, 16, 0x80, 0x01});
  EXPECT_EQ(BuildDnsPointerQuery("20.1.168.192.in-addr.arpa"), pointer);
  EXPECT_EQ(BuildUnicastMdnsQuestion("20.1.168.192.in-addr.arpa", kDnsTypeTxt), unicast);
}

TEST(ReadDnsNameTest, FollowsACompressionPointerAndMovesPastIt) {
  // "local" at 0, then "printer" + pointer to 0 at 7.
  const Bytes message = {5, 'l', 'o', 'c', 'a', 'l', 0, 7, 'p', 'r', 'i', 'n', 't', 'e', 'r', 0xC0, 0x00, 0xEE};
  std::size_t position = 7;
  EXPECT_THAT(ReadDnsName(message, position), ElementsAre("printer", "local"));
  EXPECT_EQ(position, 17u);
}

TEST(ReadDnsNameTest, APointerLoopStopsAfterNineLevels) {
  // One label, then a pointer back to it.
  const Bytes message = {1, 'a', 0xC0, 0x00};
  std::size_t position = 0;
  const std::vector<std::string> labels = ReadDnsName(message, position);
  EXPECT_EQ(labels, std::vector<std::string>(9, "a"));
  EXPECT_EQ(position, 4u);
}

TEST(ReadDnsNameTest, AboveDepthEightReadsNothing) {
  const Bytes message = {1, 'a', 0};
  std::size_t position = 0;
  EXPECT_THAT(ReadDnsName(message, position, 8), ElementsAre("a"));
  position = 0;
  EXPECT_TRUE(ReadDnsName(message, position, 9).empty());
  EXPECT_EQ(position, 0u);
}

TEST(ReadDnsNameTest, StopsAtALabelPastTheEndKeepingWhatItRead) {
  const Bytes message = {3, 'a', 'b', 'c', 9, 'x', 'y'};
  std::size_t position = 0;
  EXPECT_THAT(ReadDnsName(message, position), ElementsAre("abc"));
  EXPECT_LE(position, message.size());
  // A pointer byte as the very last byte is read as a label that does not fit.
  const Bytes last = {1, 'q', 0xC0};
  position = 0;
  EXPECT_THAT(ReadDnsName(last, position), ElementsAre("q"));
}

class PointerQueryAnswerTest : public ::testing::Test {
 protected:
  std::optional<LocalDeviceDetection> Read(const Bytes& datagram, std::uint16_t port = 5355) {
    return ReadPointerQueryAnswer(datagram, {10, 77, 0, 1}, port, "llmnr", 1767225600);
  }
};

TEST_F(PointerQueryAnswerTest, APtrAnswerGivesOneRecordOfTheSender) {
  const Bytes datagram = DnsMessageWriter(1, 0x8000, 1)
                             .Question("1.0.77.10.in-addr.arpa", kDnsTypePtr)
                             .Ptr("1.0.77.10.in-addr.arpa", "printer.lan")
                             .Bytes();
  const auto record = Read(datagram);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->detectionTime, 1767225600);
  EXPECT_EQ(record->source, "llmnr");
  EXPECT_EQ(record->reason, "activeDiscovery");
  EXPECT_EQ(record->evidenceLevel, 55);
  EXPECT_EQ(record->addressFamily, 4);
  EXPECT_EQ(record->ipAddr, (std::array<std::uint8_t, 16>{10, 77, 0, 1}));
  EXPECT_EQ(record->protocol, 17);
  EXPECT_EQ(record->remotePort, 5355);
  EXPECT_TRUE(record->discoveredByProbe);
  EXPECT_TRUE(record->online);
  ASSERT_EQ(record->services.size(), 1u);
  const LocalDeviceService& service = record->services[0];
  EXPECT_EQ(std::tie(service.source, service.transport, service.port, service.serviceName, service.state),
            std::make_tuple("llmnr", "udp", 5355, "llmnr", "responded"));
  EXPECT_TRUE(service.banner.empty());
  EXPECT_EQ(service.evidenceLevel, 55);
  ASSERT_EQ(record->metadata.size(), 1u);
  EXPECT_EQ(record->metadata[0].source, "llmnr");
  EXPECT_EQ(record->metadata[0].key, "ptr");
  EXPECT_EQ(record->metadata[0].value, "printer.lan");
  EXPECT_EQ(record->metadata[0].evidenceLevel, 55);
}

TEST_F(PointerQueryAnswerTest, OnlyAddressRecordsGiveNoRecord) {
  EXPECT_EQ(Read(DnsMessageWriter(2).A("printer.local", {10, 77, 0, 1}).A("x.local", {10, 77, 0, 2}).Bytes()),
            std::nullopt);
}

TEST_F(PointerQueryAnswerTest, SrvTargetsAreReadAfterSixBytesOrFromTheStartOfShortData) {
  const Bytes target = DnsMessageWriter::Encoded("box.local");
  const Bytes datagram = DnsMessageWriter(2)
                             .Srv("svc._http._tcp.local", "printer.local", 80)
                             .Record("svc._http._tcp.local", kDnsTypeSrv, target, 5)
                             .Bytes();
  // The second record's RDLENGTH of 5 covers only part of its name, which is
  // read from the start of the data all the same (6 bytes in there is no name).
  const auto record = Read(datagram, 5353);
  ASSERT_TRUE(record);
  EXPECT_THAT(record->metadata, ElementsAre(Field(&LocalDeviceMetadataFact::value, "printer.local"),
                                            Field(&LocalDeviceMetadataFact::value, "box.local")));
  EXPECT_EQ(record->metadata[0].key, "srvTarget");
  EXPECT_EQ(record->services[0].serviceName, "mdns");
}

TEST_F(PointerQueryAnswerTest, ARecordPastTheEndStopsReadingButKeepsEarlierAnswers) {
  const Bytes datagram = DnsMessageWriter(2)
                             .Ptr("_services._dns-sd._udp.local", "_ipp._tcp.local")
                             .Record("_services._dns-sd._udp.local", kDnsTypePtr, {1, 'x', 0}, 400)
                             .Bytes();
  const auto record = Read(datagram, 5353);
  ASSERT_TRUE(record);
  EXPECT_THAT(record->metadata, ElementsAre(Field(&LocalDeviceMetadataFact::value, "_ipp._tcp.local")));
}

TEST_F(PointerQueryAnswerTest, ShortDatagramsGiveNothing) {
  for (std::size_t size = 0; size <= 11; ++size) {
    EXPECT_EQ(Read(Bytes(size, 0)), std::nullopt);
  }
}

TEST(DnsAnswerEntriesTest, TxtStringsAreReadOnlyWhenAskedUntilAZeroLength) {
  const Bytes datagram = DnsMessageWriter(3)
                             .Ptr("1.0.77.10.in-addr.arpa", "printer.local")
                             .Txt("printer._device-info._tcp.local", {"MD=Printer X", "model=", "", "after"})
                             .Record("x.local", kDnsTypeTxt, {3, 'a', 'b'})  // a string past its data
                             .Bytes();
  EXPECT_THAT(ReadDnsAnswerEntries(datagram, ReadTxtStrings::Yes),
              ElementsAre(DnsAnswerEntry{kDnsTypePtr, "printer.local"}, DnsAnswerEntry{kDnsTypeTxt, "MD=Printer X"},
                          DnsAnswerEntry{kDnsTypeTxt, "model="}));
  EXPECT_THAT(ReadDnsAnswerEntries(datagram, ReadTxtStrings::No),
              ElementsAre(DnsAnswerEntry{kDnsTypePtr, "printer.local"}));
}

}  // namespace
}  // namespace quill
