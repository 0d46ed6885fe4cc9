#include "discovery/passive_announcements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dns_message_writer.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::DnsMessageWriter;
using testing::PrinterAnnouncement;

using Bytes = std::vector<std::uint8_t>;
using Facts = std::vector<std::pair<std::string, std::string>>;

constexpr std::array<std::uint8_t, 4> kSender = {10, 77, 0, 1};

// The listener's record for the sender, and what a parser made of it.
class AnnouncementTest : public ::testing::Test {
 protected:
  AnnouncementTest() {
    detection_.addressFamily = 4;
    std::copy(kSender.begin(), kSender.end(), detection_.ipAddr.begin());
  }

  static std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  // Key and value of each metadata entry, checking its source and evidence.
  Facts FactsOf(std::string_view source) const {
    Facts facts;
    for (const LocalDeviceMetadataFact& fact : detection_.metadata) {
      EXPECT_EQ(fact.source, source);
      EXPECT_EQ(fact.evidenceLevel, 55);
      facts.emplace_back(fact.key, fact.value);
    }
    return facts;
  }

  void ExpectAnnouncedService(std::string_view source, std::int32_t port, std::string_view name) const {
    ASSERT_EQ(detection_.services.size(), 1u);
    const LocalDeviceService& s = detection_.services[0];
    EXPECT_EQ(std::tie(s.source, s.transport, s.port, s.serviceName, s.state, s.banner, s.evidenceLevel),
              std::make_tuple(std::string(source), "udp", port, std::string(name), "announced", "", 55));
  }

  LocalDeviceDetection detection_;
};

using SsdpNotifyTest = AnnouncementTest;

TEST_F(SsdpNotifyTest, AliveNotifyAddsItsHeadersInOrder) {
  const std::string_view message =
      "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nLOCATION:   http://10.77.0.1:5000/rootDesc.xml \t\r\n"
      "NT: upnp:rootdevice\r\nNTS: SSDP:ALIVE\r\nSERVER: Debian/12 UPnP/1.1 MiniUPnPd/2.3.1\r\n"
      "USN: uuid:1234::upnp:rootdevice\r\n\r\n";
  ASSERT_TRUE(ParseSsdpNotify(BytesOf(message), detection_));
  EXPECT_EQ(FactsOf("ssdp"), (Facts{{"server", "Debian/12 UPnP/1.1 MiniUPnPd/2.3.1"},
                                    {"nt", "upnp:rootdevice"},
                                    {"usn", "uuid:1234::upnp:rootdevice"},
                                    {"location", "http://10.77.0.1:5000/rootDesc.xml"}}));
  ExpectAnnouncedService("ssdp", 1900, "ssdp");
}

TEST_F(SsdpNotifyTest, OnlyAliveUpdateOrAbsentNtsIsAnAnnouncement) {
  const std::pair<std::string_view, bool> cases[] = {
      {"NOTIFY * HTTP/1.1\r\nNTS: ssdp:byebye\r\nUSN: uuid:1\r\n\r\n", false},
      {"NOTIFY * HTTP/1.1\r\nNTS: ssdp:update\r\nUSN: uuid:1\r\n\r\n", true},
      {"notify * HTTP/1.1\r\nUSN: uuid:1", true},
      {"NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive-ish\r\nUSN: uuid:1\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:1\r\nLOCATION: http://10.77.0.1/\r\n\r\n", false},
      {"M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", false},
      {"NOTIF", false},
      {"NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nUSN:   \r\nHOST: x\r\n\r\n", false},
  };
  for (const auto& [message, accepted] : cases) {
    SCOPED_TRACE(message);
    LocalDeviceDetection detection;
    EXPECT_EQ(ParseSsdpNotify(BytesOf(message), detection), accepted);
    EXPECT_EQ(detection.services.size(), accepted ? 1u : 0u);
  }
}

TEST(SsdpHeaderLinesTest, NamesAreLowerCasedValuesTrimmedAndTheLastRepeatKept) {
  const auto headers = ParseSsdpHeaderLines(
      "NOTIFY * HTTP/1.1\r\nLOCATION: http://a/ \r\nlocation:\t http://b/\t\r\nX-Y :z\r\nno colon here\r\nTail:end");
  EXPECT_THAT(headers, ElementsAre(std::pair<const std::string, std::string>("location", "http://b/"),
                                   std::pair<const std::string, std::string>("tail", "end"),
                                   std::pair<const std::string, std::string>("x-y ", "z")));
}

using WsDiscoveryHelloTest = AnnouncementTest;

constexpr std::string_view kHello =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<soap:Header><wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello</wsa:Action></soap:Header>"
    "<soap:Body><wsd:Hello><wsa:EndpointReference><wsa:Address>urn:uuid:5e4a2b1c-0000-4000-8000-000000000001"
    "</wsa:Address></wsa:EndpointReference><d:Types>wsdp:Device pub:Computer</d:Types>"
    "<wsd:MetadataVersion>1</wsd:MetadataVersion></wsd:Hello></soap:Body></soap:Envelope>";

TEST_F(WsDiscoveryHelloTest, HelloAddsTypesAndEndpoint) {
  ASSERT_TRUE(ParseWsDiscoveryHello(BytesOf(kHello), detection_));
  EXPECT_EQ(FactsOf("wsDiscovery"),
            (Facts{{"types", "wsdp:Device pub:Computer"}, {"endpoint", "urn:uuid:5e4a2b1c-0000-4000-8000-000000000001"}}));
  ExpectAnnouncedService("wsDiscovery", 3702, "ws-discovery");
}

TEST_F(WsDiscoveryHelloTest, ByeAndHelloWithoutFactsAreRefused) {
  std::string bye(kHello);
  for (std::size_t at; (at = bye.find("Hello")) != std::string::npos;) bye.replace(at, 5, "Bye");
  EXPECT_FALSE(ParseWsDiscoveryHello(BytesOf(bye), detection_));
  EXPECT_FALSE(ParseWsDiscoveryHello(BytesOf("<d:Hello><d:Types></d:Types></d:Hello>"), detection_));
  EXPECT_FALSE(ParseWsDiscoveryHello(BytesOf("Hell"), detection_));
  EXPECT_THAT(detection_.metadata, IsEmpty());
  EXPECT_THAT(detection_.services, IsEmpty());
}

TEST(FindXmlElementTextTest, NestedMarkupIsPassedOverForALaterElement) {
  const std::string_view xml =
      "<a:Types><b:Inner>x</b:Inner></a:Types><!-- <Types>c</Types> is after a comment's bang -->"
      "<Types>  second  </Types><Types>third</Types>";
  // The comment's "<Types>" counts: the scanner knows no comments.
  EXPECT_EQ(FindXmlElementText(xml, "Types"), "c");
  EXPECT_EQ(FindXmlElementText("<a:Types><b:Inner>x</b:Inner></a:Types><Types>  second \r\n</Types>", "Types"),
            "second");
  EXPECT_EQ(FindXmlElementText("<Types>x</Types>", "types"), std::nullopt);
  EXPECT_EQ(FindXmlElementText("<Types>x", "Types"), std::nullopt);
  EXPECT_EQ(FindXmlElementText("<TypesX>x</TypesX><Types/>", "Types"), std::nullopt);
}

TEST(AnnouncementNamesTest, LocalDomainAndServiceInstanceNames) {
  const std::pair<std::string_view, bool> local[] = {
      {"printer.local", true}, {".local", true}, {"local", false}, {"printer.LOCAL", false}, {"printer.local.", false}};
  for (const auto& [name, expected] : local) EXPECT_EQ(IsLocalDomainName(name), expected) << name;
  const std::pair<std::string_view, bool> instance[] = {
      {"office printer._ipp._tcp.local", true},
      {"_ipp._tcp.local", false},
      {"box._http._udp.local", true},
      {"box._tcp", true},
      {"box._x._udp", true},
      {"box.local", false},
      {"._tcp.local", false},
      {"box._ipp.local", false},
      {"a", false},
  };
  for (const auto& [name, expected] : instance) EXPECT_EQ(IsServiceInstanceName(name), expected) << name;
  EXPECT_EQ(TrimAnnouncementValue(" \t value \t\r\n"), "value");
  EXPECT_TRUE(EqualsIgnoreCase("SSDP:Alive", "ssdp:aLIVE"));
  EXPECT_FALSE(EqualsIgnoreCase("ssdp:alive", "ssdp:alive "));
}

using MdnsAnnouncementTest = AnnouncementTest;

TEST_F(MdnsAnnouncementTest, ThePrinterGivesItsHostServiceNameAndModel) {
  ASSERT_TRUE(ParseMdnsAnnouncement(PrinterAnnouncement(kSender), detection_));
  EXPECT_EQ(FactsOf("mdns"), (Facts{{"hostname", "printer.local"},
                                    {"service", "Office Printer._ipp._tcp.local"},
                                    {"deviceName", "Office Printer"},
                                    {"model", "LaserJet 400"}}));
  ExpectAnnouncedService("mdns", 5353, "mdns");
}

TEST_F(MdnsAnnouncementTest, TheHostNameMustBeOneLocalNameOfTheSender) {
  const Bytes twoNames = DnsMessageWriter(2).A("printer.local", kSender).A("other.local", kSender).Bytes();
  EXPECT_FALSE(ParseMdnsAnnouncement(twoNames, detection_));
  const Bytes sameNameTwice = DnsMessageWriter(2).A("printer.local", kSender).A("PRINTER.local.", kSender).Bytes();
  EXPECT_TRUE(ParseMdnsAnnouncement(sameNameTwice, detection_));
  detection_ = {};
  detection_.addressFamily = 4;
  std::copy(kSender.begin(), kSender.end(), detection_.ipAddr.begin());
  const Bytes otherAddress = DnsMessageWriter(2).A("printer.local", kSender).A("other.local", {10, 77, 0, 9}).Bytes();
  ASSERT_TRUE(ParseMdnsAnnouncement(otherAddress, detection_));
  EXPECT_EQ(FactsOf("mdns"), (Facts{{"hostname", "printer.local"}}));
  const Bytes notLocal = DnsMessageWriter(1).A("printer.lan", kSender).Bytes();
  EXPECT_FALSE(ParseMdnsAnnouncement(notLocal, detection_));
}

TEST_F(MdnsAnnouncementTest, TwoInstanceLabelsGiveBothServicesAndNoDeviceName) {
  const Bytes datagram = DnsMessageWriter(5)
                             .A("box.local", kSender)
                             .Srv("Kitchen._http._tcp.local", "box.local", 80)
                             .Srv("Hall._ipp._tcp.local", "box.local", 631)
                             .Txt("box.local", {"model=Box 1"})
                             .Srv("Elsewhere._ipp._tcp.local", "other.local", 631)
                             .Bytes();
  ASSERT_TRUE(ParseMdnsAnnouncement(datagram, detection_));
  EXPECT_EQ(FactsOf("mdns"), (Facts{{"hostname", "box.local"},
                                    {"service", "Hall._ipp._tcp.local"},
                                    {"service", "Kitchen._http._tcp.local"},
                                    {"model", "Box 1"}}));
}

TEST_F(MdnsAnnouncementTest, AtMostThreeServicesAndAmbiguousModelsAreDropped) {
  DnsMessageWriter writer(7);
  writer.A("box.local", kSender);
  for (const std::string_view instance : {"d._a._tcp.local", "c._a._tcp.local", "b._a._tcp.local", "a._a._tcp.local"}) {
    writer.Srv(instance, "box.local", 1);
  }
  writer.Txt("a._a._tcp.local", {"md=One"}).Txt("b._a._tcp.local", {"MODEL=Two"});
  ASSERT_TRUE(ParseMdnsAnnouncement(writer.Bytes(), detection_));
  EXPECT_EQ(FactsOf("mdns"), (Facts{{"hostname", "box.local"},
                                    {"service", "a._a._tcp.local"},
                                    {"service", "b._a._tcp.local"},
                                    {"service", "c._a._tcp.local"}}));
}

TEST_F(MdnsAnnouncementTest, QueriesTruncatedResponsesAndOtherFamiliesAreRefused) {
  Bytes query = PrinterAnnouncement(kSender);
  query[2] = 0x00;
  Bytes truncated = PrinterAnnouncement(kSender);
  truncated[2] |= 0x02;
  EXPECT_FALSE(ParseMdnsAnnouncement(query, detection_));
  EXPECT_FALSE(ParseMdnsAnnouncement(truncated, detection_));
  LocalDeviceDetection ipv6 = detection_;
  ipv6.addressFamily = 6;
  EXPECT_FALSE(ParseMdnsAnnouncement(PrinterAnnouncement(kSender), ipv6));
  EXPECT_THAT(detection_.metadata, IsEmpty());
  EXPECT_THAT(ipv6.metadata, IsEmpty());
}

TEST_F(MdnsAnnouncementTest, ARecordDataPastTheEndRejectsTheWholeResponse) {
  Bytes datagram = DnsMessageWriter(2).A("printer.local", kSender).Record("x.local", 16, {3, 'a', '=', 'b'}, 40).Bytes();
  EXPECT_FALSE(ParseMdnsAnnouncement(datagram, detection_));
  EXPECT_THAT(detection_.metadata, IsEmpty());
}

TEST_F(MdnsAnnouncementTest, ATargetNamePastItsRecordDataRejectsTheWholeResponse) {
  const Bytes target = DnsMessageWriter::Encoded("box._ipp._tcp.local");
  const Bytes pointer = DnsMessageWriter(2).A("box.local", kSender).Record("_ipp._tcp.local", 12, target, 3).Raw({0}).Bytes();
  Bytes srvData = {0, 0, 0, 0, 0, 80};
  srvData.insert(srvData.end(), target.begin(), target.end());
  const Bytes srv = DnsMessageWriter(2).A("box.local", kSender).Record("b._ipp._tcp.local", 33, srvData, 8).Bytes();
  EXPECT_FALSE(ParseMdnsAnnouncement(pointer, detection_));
  EXPECT_FALSE(ParseMdnsAnnouncement(srv, detection_));
  EXPECT_THAT(detection_.metadata, IsEmpty());
}

TEST_F(MdnsAnnouncementTest, EveryCutOfTheAnnouncementIsRefused) {
  const Bytes whole = PrinterAnnouncement(kSender);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(ParseMdnsAnnouncement(cut, detection_)) << size;
  }
  EXPECT_THAT(detection_.metadata, IsEmpty());
}

TEST_F(MdnsAnnouncementTest, CountsAboveTheLimitAreRefused) {
  const auto withCounts = [](std::uint16_t questions, std::uint16_t answers, std::uint16_t authority,
                             std::uint16_t additional) {
    Bytes datagram = DnsMessageWriter(answers, 0x8400, questions, authority, additional).A("printer.local", kSender).Bytes();
    return datagram;
  };
  EXPECT_FALSE(ParseMdnsAnnouncement(withCounts(187, 1, 0, 0), detection_));
  EXPECT_FALSE(ParseMdnsAnnouncement(withCounts(0, 100, 50, 37), detection_));
  EXPECT_FALSE(ParseMdnsAnnouncement(withCounts(0, 65535, 0, 0), detection_));
  // Within the limit the records that are not there make the response short.
  EXPECT_FALSE(ParseMdnsAnnouncement(withCounts(0, 100, 50, 36), detection_));
  EXPECT_TRUE(ParseMdnsAnnouncement(withCounts(0, 1, 0, 0), detection_));
}

TEST_F(MdnsAnnouncementTest, APointerLoopInAnOwnerNameEndsAsATruncatedName) {
  // The second owner, "a" and a pointer back to it, loops on itself; its A
  // record of the sender's address then names no .local host.
  Bytes datagram = DnsMessageWriter(2).A("printer.local", kSender).Bytes();
  const auto loop = static_cast<std::uint8_t>(datagram.size());
  datagram.insert(datagram.end(), {1, 'a', 0xC0, loop, 0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 10, 77, 0, 1});
  ASSERT_TRUE(ParseMdnsAnnouncement(datagram, detection_));
  EXPECT_EQ(FactsOf("mdns"), (Facts{{"hostname", "printer.local"}}));
}

}  // namespace
}  // namespace quill
