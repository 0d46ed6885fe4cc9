// The active probes on the real back end against independent peers: the
// fixture (peers/probe_peers.py) runs nmbd, dnsmasq, socat, avahi-daemon
// and python3-zeroconf in a network namespace of their own and the probes
// (probe_client) from a second one; the tests read what the probes found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/test_child_process.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;

class EnrichmentPeersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(fs::temp_directory_path() /
                           ("quill-enrichment-peers-" + std::to_string(std::random_device()())));
    fs::create_directories(*folder_);
    const char* source = std::getenv("QUILL_SOURCE_DIR");
    const fs::path script = fs::path(source ? source : QUILL_SOURCE_DIR_FALLBACK) /
                            "quillmarrow-svc/discovery/tests/peers/probe_peers.py";
    std::string output;
    std::optional<int> code;
    try {
      platform::TestChildProcess fixture("/usr/bin/python3", {script.string(), folder_->string(), QUILL_PROBE_CLIENT});
      while (const auto line = fixture.ReadLine(75000)) output += *line + "\n";
      code = fixture.WaitForExitUnreaped(75000);
    } catch (const std::exception& error) {
      failure_ = new std::string(std::string("cannot start the peer fixture: ") + error.what());
      return;
    }
    if (!code) {
      failure_ = new std::string("the peer fixture did not end:\n" + output);
    } else if (*code == 77) {
      skipped_ = new std::string(output);
    } else if (*code != 0) {
      failure_ = new std::string("the peer fixture failed (" + std::to_string(*code) + "):\n" + output);
    }
  }

  static void TearDownTestSuite() {
    // A failed run keeps its folder: the peers' logs tell why.
    if (folder_ != nullptr && failure_ == nullptr) fs::remove_all(*folder_);
    delete folder_;
    delete skipped_;
    delete failure_;
    folder_ = nullptr;
    skipped_ = failure_ = nullptr;
  }

  void SetUp() override {
    if (skipped_ != nullptr) GTEST_SKIP() << *skipped_;
    ASSERT_EQ(failure_, nullptr) << *failure_;
  }

  static std::string Text(const std::string& file) {
    std::ifstream in(*folder_ / file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static json Output(const std::string& probe) { return json::parse(Text(probe + ".json")); }

  // The (key, value) pairs of every record of `source` in a list of records.
  static std::vector<std::pair<std::string, std::string>> Facts(const json& records, std::string_view source) {
    std::vector<std::pair<std::string, std::string>> facts;
    for (const json& record : records) {
      if (record["source"] != source) continue;
      for (const json& fact : record["metadata"]) facts.emplace_back(fact[0], fact[1]);
    }
    return facts;
  }

  static fs::path* folder_;
  static std::string* skipped_;
  static std::string* failure_;
};

fs::path* EnrichmentPeersTest::folder_ = nullptr;
std::string* EnrichmentPeersTest::skipped_ = nullptr;
std::string* EnrichmentPeersTest::failure_ = nullptr;

using Fact = std::pair<std::string, std::string>;

TEST_F(EnrichmentPeersTest, NmbdNodeStatusGivesTheNetbiosNameNmblookupSees) {
  EXPECT_THAT(Text("nmblookup.txt"), HasSubstr("TESTNAS"));
  const json records = Output("enrich-64");
  EXPECT_THAT(Facts(records, "nbns"), Contains(Fact{"netbiosName", "TESTNAS"}));
  for (const json& record : records) {
    if (record["source"] == "nbns") {
      EXPECT_EQ(record["services"][0], json::parse(R"(["udp",137,"netbios-ns","responded"])"));
    }
  }
}

TEST_F(EnrichmentPeersTest, PeerKernelEchoesWithItsDefaultTtl) {
  EXPECT_THAT(Facts(Output("enrich-64"), "icmp"), Contains(Fact{"ttl", "64"}));
  EXPECT_THAT(Facts(Output("enrich-64"), "icmp"), Contains(Fact{"osGuess", "Linux/Android/iOS/macOS"}));
  EXPECT_THAT(Facts(Output("enrich-128"), "icmp"), Contains(Fact{"ttl", "128"}));
  EXPECT_THAT(Facts(Output("enrich-128"), "icmp"), Contains(Fact{"osGuess", "Windows"}));
}

TEST_F(EnrichmentPeersTest, DnsmasqAnswersThePtrQuery) {
  const json records = Output("ptr-unicast");
  ASSERT_EQ(records.size(), 1u) << records.dump();
  EXPECT_EQ(records[0]["address"], "10.77.0.1");
  EXPECT_THAT(Facts(records, "llmnr"), Contains(Fact{"ptr", "ptr.peer.lan"}));
  EXPECT_THAT(Facts(Output("ptr-group"), "llmnr"), Contains(Fact{"ptr", "ptr.peer.lan"}));
}

TEST_F(EnrichmentPeersTest, SocatPortsAcceptAndAClosedPortDoesNot) {
  EXPECT_EQ(Output("tcp"), json::parse(R"({"22":true,"8080":true,"23":false})"));
}

TEST_F(EnrichmentPeersTest, AvahiAndZeroconfAnswerUnicastMdnsWithHostnameAndModel) {
  EXPECT_EQ(Facts(json::array({Output("mdns-avahi")}), "mdns"),
            (std::vector<Fact>{{"hostname", "avahi-box.local"}, {"model", "Box 9"}}));
  EXPECT_EQ(Facts(json::array({Output("mdns-zeroconf")}), "mdns"),
            (std::vector<Fact>{{"hostname", "zc-printer.local"}, {"model", "Zero 7"}}));
}

}  // namespace
}  // namespace quill
