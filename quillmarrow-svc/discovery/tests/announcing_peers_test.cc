// The readers against what independent implementations send: the fixture
// (peers/capture_announcements.py) starts python3-zeroconf, avahi-daemon,
// wsdd, miniupnpd and dnsmasq in a network namespace of their own and
// captures their datagrams from a second one; the tests parse the captures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "discovery/discovery_text.h"
#include "discovery/dns_messages.h"
#include "discovery/passive_announcements.h"
#include "platform/test_child_process.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

struct Capture {
  std::string protocol;  // "mdns", "ssdp", "wsd" or "dns"
  std::array<std::uint8_t, 4> sender{};
  std::vector<std::uint8_t> bytes;
  std::string file;
};

using Facts = std::vector<std::pair<std::string, std::string>>;

bool ParseDottedIpv4(std::string_view text, std::array<std::uint8_t, 4>& address) {
  std::size_t at = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
    unsigned value = 0;
    const std::size_t start = at;
    while (at < text.size() && at - start < 3 && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
    if (at == start || value > 255) return false;
    address[part] = static_cast<std::uint8_t>(value);
  }
  return at == text.size();
}

class AnnouncingPeersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(fs::temp_directory_path() /
                           ("quill-discovery-peers-" + std::to_string(std::random_device()())));
    fs::create_directories(*folder_);
    const char* source = std::getenv("QUILL_SOURCE_DIR");
    const fs::path script = fs::path(source ? source : QUILL_SOURCE_DIR_FALLBACK) /
                            "quillmarrow-svc/discovery/tests/peers/capture_announcements.py";
    // The fixture keeps to 60 s; its output says what went wrong.
    std::string output;
    std::optional<int> code;
    try {
      platform::TestChildProcess fixture("/usr/bin/python3", {script.string(), folder_->string()});
      while (const auto line = fixture.ReadLine(75000)) output += *line + "\n";
      code = fixture.WaitForExitUnreaped(75000);
    } catch (const std::exception& error) {
      failure_ = new std::string(std::string("cannot start the peer fixture: ") + error.what());
      return;
    }
    if (!code) {
      failure_ = new std::string("the peer fixture did not end:\n" + output);
      return;
    }
    if (*code == 77) {
      skipped_ = new std::string(output);
    } else if (*code != 0) {
      failure_ = new std::string("the peer fixture failed (" + std::to_string(*code) + "):\n" + output);
    } else {
      captures_ = new std::vector<Capture>(ReadCaptures(*folder_));
    }
  }

  static void TearDownTestSuite() {
    // A failed capture keeps its folder: the peers' logs tell why.
    if (folder_ != nullptr && failure_ == nullptr) fs::remove_all(*folder_);
    delete folder_;
    delete captures_;
    delete skipped_;
    delete failure_;
    folder_ = nullptr;
    captures_ = nullptr;
    skipped_ = failure_ = nullptr;
  }

  void SetUp() override {
    if (skipped_ != nullptr) GTEST_SKIP() << *skipped_;
    ASSERT_EQ(failure_, nullptr) << *failure_;
    ASSERT_NE(captures_, nullptr);
  }

  static std::vector<Capture> ReadCaptures(const fs::path& folder) {
    std::vector<Capture> captures;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".bin") continue;
      Capture capture;
      capture.file = name;
      capture.protocol = name.substr(0, name.find('-'));
      const std::string sender = name.substr(name.rfind('-') + 1, name.size() - name.rfind('-') - 5);
      EXPECT_TRUE(ParseDottedIpv4(sender, capture.sender)) << name;
      std::ifstream in(entry.path(), std::ios::binary);
      capture.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      captures.push_back(std::move(capture));
    }
    return captures;
  }

  static std::vector<const Capture*> Of(std::string_view protocol) {
    std::vector<const Capture*> found;
    for (const Capture& capture : *captures_) {
      if (capture.protocol == protocol) found.push_back(&capture);
    }
    return found;
  }

  static bool Holds(const Capture& capture, std::string_view text) {
    return std::string_view(reinterpret_cast<const char*>(capture.bytes.data()), capture.bytes.size()).find(text) !=
           std::string_view::npos;
  }

  // The listener's record for the capture's sender.
  static LocalDeviceDetection SenderRecord(const Capture& capture) {
    LocalDeviceDetection detection;
    detection.addressFamily = 4;
    std::copy(capture.sender.begin(), capture.sender.end(), detection.ipAddr.begin());
    return detection;
  }

  static Facts FactsOf(const LocalDeviceDetection& detection) {
    Facts facts;
    for (const LocalDeviceMetadataFact& fact : detection.metadata) facts.emplace_back(fact.key, fact.value);
    return facts;
  }

  // The facts of every capture of `protocol` that `parse` accepts.
  template <typename Parse>
  static std::vector<Facts> AcceptedFacts(std::string_view protocol, Parse parse) {
    std::vector<Facts> accepted;
    for (const Capture* capture : Of(protocol)) {
      LocalDeviceDetection detection = SenderRecord(*capture);
      if (parse(capture->bytes, detection)) accepted.push_back(FactsOf(detection));
    }
    return accepted;
  }

  static fs::path* folder_;
  static std::vector<Capture>* captures_;
  static std::string* skipped_;
  static std::string* failure_;
};

fs::path* AnnouncingPeersTest::folder_ = nullptr;
std::vector<Capture>* AnnouncingPeersTest::captures_ = nullptr;
std::string* AnnouncingPeersTest::skipped_ = nullptr;
std::string* AnnouncingPeersTest::failure_ = nullptr;

bool ParseMdns(std::span<const std::uint8_t> bytes, LocalDeviceDetection& detection) {
  return ParseMdnsAnnouncement(bytes, detection);
}

TEST_F(AnnouncingPeersTest, ZeroconfAnnouncesThePrinter) {
  EXPECT_THAT(AcceptedFacts("mdns", ParseMdns), Contains(Facts{{"hostname", "printer.local"},
                                                               {"service", "Office Printer._ipp._tcp.local"},
                                                               {"deviceName", "Office Printer"},
                                                               {"model", "LaserJet 400"}}));
}

TEST_F(AnnouncingPeersTest, AvahiAnnouncesItsHostAndItsStaticService) {
  const std::vector<Facts> accepted = AcceptedFacts("mdns", ParseMdns);
  EXPECT_THAT(accepted, Contains(Facts{{"hostname", "avahi-box.local"},
                                       {"service", "Avahi Box Web._http._tcp.local"},
                                       {"deviceName", "Avahi Box Web"},
                                       {"model", "Box 9"}}));
  // Every accepted answer names one of the two hosts, and no other host's facts.
  for (const Facts& facts : accepted) {
    ASSERT_FALSE(facts.empty());
    EXPECT_THAT(facts[0].second, ::testing::AnyOf("printer.local", "avahi-box.local"));
    if (facts[0].second == "avahi-box.local") {
      for (const auto& [key, value] : facts) {
        if (key == "service") {
          EXPECT_EQ(value, "Avahi Box Web._http._tcp.local");
        } else if (key == "model") {
          EXPECT_EQ(value, "Box 9");
        }
      }
    }
  }
}

TEST_F(AnnouncingPeersTest, WsddHelloGivesAddressesAndEndpointAndItsByeIsRefused) {
  int hellos = 0;
  int byes = 0;
  for (const Capture* capture : Of("wsd")) {
    LocalDeviceDetection detection = SenderRecord(*capture);
    const bool accepted = ParseWsDiscoveryHello(capture->bytes, detection);
    if (Holds(*capture, "discovery/Bye<")) {
      ++byes;
      EXPECT_FALSE(accepted) << capture->file;
      continue;
    }
    if (!Holds(*capture, "discovery/Hello<")) continue;
    ++hellos;
    ASSERT_TRUE(accepted) << capture->file;
    // wsdd 0.7 sends its Types only in probe matches, not in its Hello.
    Facts facts = FactsOf(detection);
    if (Holds(*capture, "Types>")) {
      ASSERT_FALSE(facts.empty());
      EXPECT_EQ(facts[0].first, "types");
      EXPECT_THAT(facts[0].second, HasSubstr("Device"));
      facts.erase(facts.begin());
    }
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].first, "xAddrs");
    EXPECT_THAT(facts[0].second, StartsWith("http://10.77.0.1:5357/"));
    EXPECT_EQ(facts[1].first, "endpoint");
    EXPECT_THAT(facts[1].second, StartsWith("urn:uuid:"));
    EXPECT_EQ(detection.services.at(0).serviceName, "ws-discovery");
  }
  EXPECT_GT(hellos, 0);
  EXPECT_GT(byes, 0);
}

TEST_F(AnnouncingPeersTest, MiniupnpdNotifyAliveIsReadAndByebyeRefused) {
  int alive = 0;
  int byebye = 0;
  for (const Capture* capture : Of("ssdp")) {
    LocalDeviceDetection detection = SenderRecord(*capture);
    const bool accepted = ParseSsdpNotify(capture->bytes, detection);
    if (Holds(*capture, "ssdp:byebye")) {
      ++byebye;
      EXPECT_FALSE(accepted) << capture->file;
      continue;
    }
    ++alive;
    ASSERT_TRUE(accepted) << capture->file;
    const Facts facts = FactsOf(detection);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(facts[0].first, "server");
    EXPECT_THAT(facts[0].second, HasSubstr("MiniUPnPd/"));
    EXPECT_EQ(facts[1].first, "nt");
    EXPECT_EQ(facts[2].first, "usn");
    EXPECT_THAT(facts[2].second, StartsWith("uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07"));
    EXPECT_THAT(facts[3], Pair("location", "http://10.77.0.1:5000/rootDesc.xml"));
  }
  EXPECT_GT(alive, 0);
  EXPECT_GT(byebye, 0);
}

TEST_F(AnnouncingPeersTest, DnsmasqAnswersGivePointerServiceAndTextEntries) {
  std::vector<DnsAnswerEntry> entries;
  std::vector<std::string> pointerQueryFacts;
  for (const Capture* capture : Of("dns")) {
    for (DnsAnswerEntry& entry : ReadDnsAnswerEntries(capture->bytes, ReadTxtStrings::Yes)) {
      entries.push_back(std::move(entry));
    }
    if (const auto record = ReadPointerQueryAnswer(capture->bytes, capture->sender, 5355, "llmnr", 0)) {
      EXPECT_EQ(record->ipAddr[0], 10);
      for (const LocalDeviceMetadataFact& fact : record->metadata) pointerQueryFacts.push_back(fact.key + "=" + fact.value);
    }
  }
  EXPECT_THAT(entries, Contains(DnsAnswerEntry{kDnsTypePtr, "printer.lan"}));
  EXPECT_THAT(entries, Contains(DnsAnswerEntry{kDnsTypeSrv, "printer.lan"}));
  EXPECT_THAT(entries, Contains(DnsAnswerEntry{kDnsTypeTxt, "md=LaserJet 400"}));
  EXPECT_THAT(pointerQueryFacts, Contains("ptr=printer.lan"));
  EXPECT_THAT(pointerQueryFacts, Contains("srvTarget=printer.lan"));
}

TEST_F(AnnouncingPeersTest, EveryCaptureGoesThroughEveryReader) {
  // The sanitizers judge: no capture makes any reader read outside it.
  ASSERT_GT(captures_->size(), 5u);
  for (const Capture& capture : *captures_) {
    LocalDeviceDetection detection = SenderRecord(capture);
    ParseMdnsAnnouncement(capture.bytes, detection);
    ParseSsdpNotify(capture.bytes, detection);
    ParseWsDiscoveryHello(capture.bytes, detection);
    ReadDnsAnswerEntries(capture.bytes, ReadTxtStrings::Yes);
    const std::string_view text(reinterpret_cast<const char*>(capture.bytes.data()), capture.bytes.size());
    ParseWsDiscoveryMetadata(detection, text);
    ParseHttpHeaders(text);
  }
}

}  // namespace
}  // namespace quill
