// Hostile datagrams for every reader of what discovery receives: each gives
// false or nothing, and (under the sanitizers) reads only inside its bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/discovery_text.h"
#include "discovery/dns_messages.h"
#include "discovery/passive_announcements.h"
#include "dns_message_writer.h"

namespace quill {
namespace {

using testing::DnsMessageWriter;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 4> kHostileSender = {10, 77, 0, 1};

struct HostileCase {
  std::string name;
  Bytes bytes;
};

// Each copy sits in a buffer of exactly its size, so a read past it is reported.
bool AnyParserAccepts(const Bytes& bytes) {
  LocalDeviceDetection detection;
  detection.addressFamily = 4;
  std::copy(kHostileSender.begin(), kHostileSender.end(), detection.ipAddr.begin());
  const auto exact = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), exact.get());
  const std::span<const std::uint8_t> view(exact.get(), bytes.size());
  bool accepted = ParseMdnsAnnouncement(view, detection);
  accepted |= ParseSsdpNotify(view, detection);
  accepted |= ParseWsDiscoveryHello(view, detection);
  accepted |= !ReadDnsAnswerEntries(view, ReadTxtStrings::Yes).empty();
  accepted |= ReadPointerQueryAnswer(view, kHostileSender, 5353, "mdns", 0).has_value();
  return accepted;
}

std::vector<HostileCase> HostileDatagrams() {
  std::vector<HostileCase> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"truncated header", {0x84, 0x00, 0x00, 0x00, 0x00}});
  cases.push_back({"counts of 65535", Bytes{0, 0, 0x84, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
  Bytes counts(2048, 0);
  counts[2] = 0x84;
  for (int i = 4; i < 12; ++i) counts[i] = 0xFF;
  cases.push_back({"counts of 65535 over zeros", counts});
  cases.push_back({"2048 bytes of 0xC0", Bytes(2048, 0xC0)});
  Bytes pointers(2048, 0xC0);
  pointers[2] = 0x84;
  pointers[3] = 0;
  pointers[4] = 0;
  pointers[5] = 1;
  pointers[6] = 0;
  pointers[7] = 100;
  cases.push_back({"pointers everywhere under sane counts", pointers});
  cases.push_back({"label past the end", DnsMessageWriter(1).Raw({63, 'a', 'b'}).Bytes()});
  cases.push_back({"RDLENGTH past the end",
                   DnsMessageWriter(1).Record("_ipp._tcp.local", kDnsTypePtr, {1, 'x', 0}, 0xFFFF).Bytes()});
  cases.push_back({"TXT string past its RDATA",
                   DnsMessageWriter(1).Record("a.local", kDnsTypeTxt, {200, 'm', 'd', '='}).Bytes()});
  cases.push_back({"SRV with a short RDATA", DnsMessageWriter(1).Record("a._x._tcp.local", kDnsTypeSrv, {0, 0, 0}).Bytes()});
  cases.push_back({"fixed part cut", DnsMessageWriter(1).Raw({0, 0, 1, 0}).Bytes()});
  cases.push_back({"question past the end", DnsMessageWriter(0, 0x8400, 3).Question("a.local", 1).Bytes()});
  const std::string noClose = "<d:Hello><d:Types>wsdp:Device<d:XAddrs>http://x/<wsa:Address>urn:uuid:1";
  cases.push_back({"XML without closing tags", Bytes(noClose.begin(), noClose.end())});
  std::string longLine = "NOTIFY * HTTP/1.1\r\nX: " + std::string(65536, 'a');
  cases.push_back({"64 KiB header line", Bytes(longLine.begin(), longLine.end())});
  std::string opens = "Hello" + std::string(65536, '<');
  cases.push_back({"64 KiB of tag openings", Bytes(opens.begin(), opens.end())});
  return cases;
}

TEST(HostileInputTest, MalformedDatagramsAreRefusedInsideTheirBytes) {
  for (const HostileCase& c : HostileDatagrams()) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(AnyParserAccepts(c.bytes));
  }
}

TEST(HostileInputTest, EveryCutOfEachCaseIsReadInsideItsBytes) {
  // The property is the sanitizers': no case's prefix reads outside itself.
  for (const HostileCase& c : HostileDatagrams()) {
    SCOPED_TRACE(c.name);
    const std::size_t step = c.bytes.size() > 512 ? c.bytes.size() / 32 + 1 : 1;
    for (std::size_t size = 0; size < c.bytes.size(); size += step) {
      AnyParserAccepts(Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(size)));
    }
  }
}

TEST(HostileInputTest, TextReadersTakeLongAndUnclosedInput) {
  const std::string unclosed = "<friendlyName>" + std::string(65536, 'x');
  EXPECT_TRUE(ExtractXmlElementTexts(unclosed, "friendlyName").empty());
  const std::string opens(65536, '<');
  EXPECT_TRUE(ExtractXmlElementTexts(opens, "friendlyName").empty());
  const auto headers = ParseHttpHeaders(std::string(65536, ':'));
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers.begin()->second.size(), 65535u);
  EXPECT_EQ(PercentDecode(std::string(65536, '%')).size(), 65536u);
}

}  // namespace
}  // namespace quill
