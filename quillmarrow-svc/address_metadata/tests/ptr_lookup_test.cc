// Reverse lookups against real loopback peers: dnsmasq answers PTR queries,
// a silent socket holds one open while the resolver stops, and a scripted
// server sends broken replies that must never reach the store raw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "common/ptr_lookup.h"
#include "platform/test_dns_servers.h"
#include "address_metadata/tests/resolver_test_support.h"
#include "common/text_conversion.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using testing::RecordingStore;
using testing::Settings;
using testing::V4;

std::array<std::uint8_t, 16> Bytes(std::initializer_list<std::uint8_t> bytes) {
  std::array<std::uint8_t, 16> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

std::array<std::uint8_t, 16> DocumentationV6() {
  return {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
}

TEST(ReverseLookupNameTest, NamesOfBothFamilies) {
  EXPECT_EQ(BuildReverseLookupName(4, Bytes({10, 2, 3, 4})), "4.3.2.10.in-addr.arpa");
  EXPECT_EQ(BuildReverseLookupName(6, DocumentationV6()),
            "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
  EXPECT_EQ(BuildReverseLookupName(5, Bytes({1})), "");
}

TEST(PtrLookupTest, DnsmasqAnswersBothFamilies) {
  platform::DnsmasqServer server({"4.3.2.10.in-addr.arpa,Host.Example.Test",
                                 BuildReverseLookupName(6, DocumentationV6()) + ",six.example.test"});
  EXPECT_EQ(QueryPtrName(4, Bytes({10, 2, 3, 4}), {}), u"host.example.test");
  EXPECT_EQ(QueryPtrName(6, DocumentationV6(), {}), u"six.example.test");
  EXPECT_EQ(QueryPtrName(4, Bytes({10, 2, 3, 5}), {}), u"");
}

TEST(PtrLookupTest, ResolverStoresTheAnswerAsAReverseDnsRecord) {
  platform::DnsmasqServer server({"4.3.2.10.in-addr.arpa,host.example.test"});
  RecordingStore store;
  IpMetadataResolver resolver(store);
  resolver.ApplyConfig(Settings(false, true));
  resolver.EnqueueReverseLookups({V4(10, 2, 3, 4)});
  ASSERT_TRUE(resolver.RunTurn());
  const auto writes = store.Writes();
  ASSERT_EQ(writes.size(), 1u);
  const IpMetadataRecord& record = writes[0].at(0);
  EXPECT_EQ(record.name, "host.example.test");
  EXPECT_EQ(record.source, "reverseDns");
  EXPECT_EQ(record.recordType, "PTR");
  EXPECT_EQ(record.confidence, 45);
  EXPECT_EQ(record.expiresAt - record.firstSeen, 86400);
}

TEST(PtrLookupTest, StopDuringAnOutstandingQueryReturnsSoonAndRecordsNoFailure) {
  platform::SilentDnsServer server;
  RecordingStore store;
  IpMetadataResolver resolver(store);
  resolver.ApplyConfig(Settings(false, true));
  resolver.Start();
  resolver.EnqueueReverseLookups({V4(10, 2, 3, 4)});
  ASSERT_TRUE(server.AwaitQuery(5000));
  const auto start = std::chrono::steady_clock::now();
  resolver.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  resolver.EnqueueReverseLookups({V4(10, 2, 3, 4)});
  EXPECT_EQ(resolver.QueuedLookupCount(), 1u);
  EXPECT_TRUE(store.Writes().empty());
}

// A reply to `query` with its header and question and one answer whose
// bytes follow the question as given (`answerCount` claimed).
std::vector<std::uint8_t> Reply(const std::vector<std::uint8_t>& query, std::vector<std::uint8_t> answer,
                                std::uint8_t answerCount = 1) {
  std::vector<std::uint8_t> reply = query;
  reply[2] = 0x81;
  reply[3] = 0x80;
  reply[7] = answerCount;
  reply.insert(reply.end(), answer.begin(), answer.end());
  return reply;
}

// An answer record for the question's name (pointer to offset 12) of type
// PTR with `data` as its data.
std::vector<std::uint8_t> PtrAnswer(std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> answer{0xC0, 0x0C, 0, 12, 0, 1, 0, 0, 0, 60,
                                   static_cast<std::uint8_t>(data.size() >> 8),
                                   static_cast<std::uint8_t>(data.size())};
  answer.insert(answer.end(), data.begin(), data.end());
  return answer;
}

std::vector<std::uint8_t> Labels(const std::vector<std::string>& labels) {
  std::vector<std::uint8_t> out;
  for (const std::string& label : labels) {
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
  return out;
}

struct BrokenReply {
  const char* label;
  std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> make;
  bool named;  // whether a (repaired) name may come back
};

std::vector<BrokenReply> BrokenReplies() {
  return {
      {"truncated inside the answer",
       [](const auto& q) {
         auto r = Reply(q, PtrAnswer(Labels({"host", "test"})));
         r.resize(r.size() - 4);
         return r;
       },
       false},
      {"compression loop", [](const auto& q) {
         // The data is a pointer to itself.
         const std::size_t at = q.size() + 12;
         return Reply(q, PtrAnswer({static_cast<std::uint8_t>(0xC0 | at >> 8), static_cast<std::uint8_t>(at)}));
       },
       false},
      {"name above 255 bytes",
       [](const auto& q) { return Reply(q, PtrAnswer(Labels(std::vector<std::string>(5, std::string(60, 'a'))))); },
       false},
      {"label above 63 bytes", [](const auto& q) { return Reply(q, PtrAnswer(Labels({std::string(64, 'a')}))); },
       false},
      {"answer count beyond the data", [](const auto& q) { return Reply(q, PtrAnswer(Labels({"a"})), 3); }, false},
      {"not UTF-8", [](const auto& q) { return Reply(q, PtrAnswer(Labels({"\xC3\x28\xFF", "test"}))); }, true},
      {"control characters", [](const auto& q) { return Reply(q, PtrAnswer(Labels({"evil\x07\n\x1b[31m", "test"}))); },
       true},
      {"header only", [](const auto& q) { return std::vector<std::uint8_t>(q.begin(), q.begin() + 12); }, false},
  };
}

TEST(PtrLookupTest, BrokenRepliesNeverReachTheStoreRaw) {
  for (const BrokenReply& broken : BrokenReplies()) {
    SCOPED_TRACE(broken.label);
    platform::ScriptedDnsServer server(broken.make);
    const std::string name = WideToUtf8(QueryPtrName(4, Bytes({10, 2, 3, 4}), {}));
    EXPECT_EQ(!name.empty(), broken.named) << name;
    for (const char c : name) EXPECT_TRUE(c >= '!' && c <= '~') << name;

    RecordingStore store;
    IpMetadataResolver resolver(store);
    resolver.ApplyConfig(Settings(false, true));
    resolver.EnqueueReverseLookups({V4(10, 2, 3, 4)});
    ASSERT_TRUE(resolver.RunTurn());
    for (const auto& write : store.Writes()) {
      for (const IpMetadataRecord& record : write) {
        for (const char c : record.name) EXPECT_TRUE(c >= '!' && c <= '~') << record.name;
      }
    }
  }
}

}  // namespace
}  // namespace quill
