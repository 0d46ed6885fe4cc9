#include "discovery/discovery_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace quill {
namespace {

using ::testing::ElementsAre;
using SourcedFacts = std::vector<std::tuple<std::string, std::string, std::string>>;

SourcedFacts FactsOf(const LocalDeviceDetection& record) {
  SourcedFacts facts;
  for (const LocalDeviceMetadataFact& fact : record.metadata) {
    EXPECT_EQ(fact.evidenceLevel, 55);
    facts.emplace_back(fact.source, fact.key, fact.value);
  }
  return facts;
}

TEST(HttpHeadersTest, SearchAnswerHeadersInUpperCaseGiveTrimmedMetadata) {
  const auto headers = ParseHttpHeaders(
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST:  upnp:rootdevice \r\n"
      "LOCATION: \thttp://10.77.0.1:5000/rootDesc.xml\r\nEXT:\r\nUSN: uuid:1::upnp:rootdevice");
  EXPECT_EQ(headers.at("st"), "upnp:rootdevice");
  EXPECT_EQ(headers.at("ext"), "");
  LocalDeviceDetection record;
  static constexpr std::array<std::string_view, 4> kNames = {"location", "server", "st", "usn"};
  AppendHeaderMetadata(record, headers, kNames, "ssdp");
  EXPECT_EQ(FactsOf(record), (SourcedFacts{{"ssdp", "location", "http://10.77.0.1:5000/rootDesc.xml"},
                                    {"ssdp", "st", "upnp:rootdevice"},
                                    {"ssdp", "usn", "uuid:1::upnp:rootdevice"}}));
}

TEST(HttpHeadersTest, LinesEndOnlyAtCrLf) {
  const auto headers = ParseHttpHeaders("A: 1\nB: 2\r\n\r\nC: 3\r\n");
  EXPECT_EQ(headers.at("a"), "1\nB: 2");
  EXPECT_EQ(headers.at("c"), "3");
  EXPECT_EQ(headers.size(), 2u);
}

TEST(TrimWhitespaceTest, TrailingLineEndsAndBlanksThenLeadingBlanks) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t a b \t\r\n", "a b"}, {"\r\nvalue", "\r\nvalue"}, {"", ""}, {" \r\n\t", ""}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(TrimWhitespace(text), expected);
}

TEST(XmlElementTextsTest, TextsOfTheNameInDocumentOrderWithoutChildElements) {
  const std::string_view xml =
      "<?xml version=\"1.0\"?><root><device><friendlyName> Living Room TV </friendlyName>"
      "<modelName>X1</modelName><friendlyName><b>bold</b></friendlyName>"
      "<upnp:friendlyName>\t Second\r\n</upnp:friendlyName><friendlyName></friendlyName>"
      "<friendlyNameX>no</friendlyNameX></device></root>";
  EXPECT_THAT(ExtractXmlElementTexts(xml, "friendlyName"), ElementsAre("Living Room TV", "Second"));
  EXPECT_THAT(ExtractXmlElementTexts(xml, "modelname"), ElementsAre());
  LocalDeviceDetection record;
  AppendDescriptionField(record, xml, "friendlyName");
  AppendDescriptionField(record, xml, "manufacturer");
  AppendDescriptionField(record, xml, "modelName");
  EXPECT_EQ(FactsOf(record), (SourcedFacts{{"ssdp", "friendlyName", "Living Room TV"}, {"ssdp", "modelName", "X1"}}));
}

TEST(XmlElementTextsTest, AnElementWithChildElementsGivesNothing) {
  LocalDeviceDetection record;
  AppendDescriptionField(record, "<friendlyName><span>TV</span></friendlyName>", "friendlyName");
  EXPECT_TRUE(record.metadata.empty());
}

TEST(PercentDecodeTest, EscapesPlusAndIncompleteEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Living%20Room", "Living Room"}, {"Living+Room", "Living Room"}, {"a%2", "a%2"},   {"a%", "a%"},
      {"%4a%4A", "JJ"},                 {"%zz1", "%zz1"},               {"100%25", "100%"}, {"%%41", "%A"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(PercentDecode(text), expected) << text;
}

TEST(WsDiscoveryMetadataTest, ElementsInOrderThenDeviceNamesFromScopes) {
  const std::string_view message =
      "<s:Envelope><s:Body><d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:1</a:Address>"
      "</a:EndpointReference><d:Types>wsdp:Device</d:Types>"
      "<d:Scopes>onvif://www.onvif.org/type/video\r\n onvif://www.onvif.org/ThisDevice/name/Living%20Room "
      "x/ThisDevice/name/ x/ThisDevice/name/Porch%2</d:Scopes>"
      "<d:XAddrs>http://10.77.0.1:5357/</d:XAddrs><d:MetadataVersion>2</d:MetadataVersion>"
      "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
  LocalDeviceDetection record;
  ParseWsDiscoveryMetadata(record, message);
  EXPECT_EQ(FactsOf(record),
            (SourcedFacts{{"wsDiscovery", "endpointAddress", "urn:uuid:1"},
                   {"wsDiscovery", "types", "wsdp:Device"},
                   {"wsDiscovery", "xAddrs", "http://10.77.0.1:5357/"},
                   {"wsDiscovery", "metadataVersion", "2"},
                   {"wsDiscovery", "scopes",
                    "onvif://www.onvif.org/type/video\r\n onvif://www.onvif.org/ThisDevice/name/Living%20Room "
                    "x/ThisDevice/name/ x/ThisDevice/name/Porch%2"},
                   {"wsDiscovery", "deviceName", "Living Room"},
                   {"wsDiscovery", "deviceName", "Porch%2"}}));
}

TEST(WsDiscoveryMetadataTest, AnEmptyReplyAddsNothing) {
  LocalDeviceDetection record;
  ParseWsDiscoveryMetadata(record, "<s:Envelope><s:Body><d:ProbeMatches /></s:Body></s:Envelope>");
  EXPECT_TRUE(record.metadata.empty());
}

}  // namespace
}  // namespace quill
