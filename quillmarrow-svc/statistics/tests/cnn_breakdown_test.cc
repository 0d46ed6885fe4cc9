// The connection breakdown from rows to reply: the five groups and their
// keys and labels, saturating sums, the three orders, the names of remote
// addresses, the page of rows and the request's parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "statistics/cnn_breakdown_accumulator.h"
#include "statistics/cnn_breakdown_json.h"
#include "statistics/cnn_breakdown_query.h"
#include "statistics/cnn_stats_report.h"

namespace quill {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kNow = 1767269100;  // Unix seconds of the builds

IpAddressKey V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddressKey key;
  key.addressFamily = 4;
  key.address[0] = a;
  key.address[1] = b;
  key.address[2] = c;
  key.address[3] = d;
  return key;
}

// One connection row: outbound to 10.0.0.1:443 over TCP from port 50000,
// with the bytes given; tests change what they are about.
CnnStatsRowView Row(std::uint64_t received, std::uint64_t sent) {
  CnnStatsRowView row;
  row.direction = 1;
  row.zone = 1;
  row.family = 4;
  row.protocol = 6;
  row.remoteAddress = V4(10, 0, 0, 1).address;
  row.localPort = 50000;
  row.remotePort = 443;
  row.inboundBytes = received;
  row.outboundBytes = sent;
  return row;
}

CnnStatsReport Build(const std::vector<CnnStatsRowView>& rows, IpMetadataByAddress names = {},
                     std::map<std::u16string, std::string> userNames = {}) {
  CnnBreakdownAccumulator accumulator;
  for (const CnnStatsRowView& row : rows) AccumulateCnnRow(accumulator, row);
  CnnBreakdownInputs inputs;
  inputs.ipMetadata = std::move(names);
  inputs.userNames = std::move(userNames);
  inputs.now = kNow;
  return BuildCnnBreakdown(accumulator, std::move(inputs));
}

std::vector<std::string> Keys(const std::vector<CnnBreakdownRow>& rows) {
  std::vector<std::string> keys;
  for (const CnnBreakdownRow& row : rows) keys.push_back(row.key);
  return keys;
}
std::vector<std::string> Labels(const std::vector<CnnBreakdownRow>& rows) {
  std::vector<std::string> labels;
  for (const CnnBreakdownRow& row : rows) labels.push_back(row.label);
  return labels;
}
using Texts = std::vector<std::string>;

struct PortCase {
  const char* what;
  std::int32_t direction;
  std::int32_t protocol;
  std::int32_t localPort;
  std::int32_t remotePort;
  Texts remotePortKeys;
  Texts remotePortLabels;
  Texts localPortKeys;
  Texts localPortLabels;
  const char* protocolKey;
  const char* protocolLabel;
};

TEST(CnnBreakdownTest, PortAndProtocolRowsAreKeyedAndLabelledByProtocolAndPort) {
  const PortCase cases[] = {
      {"outbound TCP to 443 is a remote port", 1, 6, 50000, 443, {"tcp:443"}, {"https (443)"}, {}, {}, "6", "TCP"},
      {"inbound UDP to 53 is a local port", 0, 17, 53, 50000, {}, {}, {"udp:53"}, {"domain (53)"}, "17", "UDP"},
      {"an unregistered port is labelled by its number", 1, 6, 50000, 65535, {"tcp:65535"}, {"65535"}, {}, {}, "6",
       "TCP"},
      {"a registered port without a service name too", 1, 6, 50000, 0, {"tcp:0"}, {"0"}, {}, {}, "6", "TCP"},
      {"protocol 47", 1, 47, 0, 0, {"proto47:0"}, {"0"}, {}, {}, "47", "Protocol 47"},
      {"ICMP", 0, 1, 0, 0, {}, {}, {"icmp:0"}, {"0"}, "1", "ICMP"},
      {"ICMPv6", 1, 58, 0, 0, {"icmpv6:0"}, {"0"}, {}, {}, "58", "ICMPv6"},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.what);
    CnnStatsRowView row = Row(10, 20);
    row.direction = c.direction;
    row.protocol = c.protocol;
    row.localPort = c.localPort;
    row.remotePort = c.remotePort;
    const CnnStatsReport report = Build({row});
    EXPECT_EQ(Keys(report.remotePorts.both), c.remotePortKeys);
    EXPECT_EQ(Labels(report.remotePorts.both), c.remotePortLabels);
    EXPECT_EQ(Keys(report.localPorts.both), c.localPortKeys);
    EXPECT_EQ(Labels(report.localPorts.both), c.localPortLabels);
    EXPECT_EQ(Keys(report.protocols.both), Texts{c.protocolKey});
    EXPECT_EQ(Labels(report.protocols.both), Texts{c.protocolLabel});
  }
}

TEST(CnnBreakdownTest, ARowWithoutBytesIsInNoGroup) {
  const CnnStatsReport report = Build({Row(0, 0)});
  for (const CnnBreakdownGroup* group :
       {&report.remoteIps, &report.remotePorts, &report.localPorts, &report.protocols, &report.users}) {
    EXPECT_TRUE(group->both.empty());
    EXPECT_TRUE(group->received.empty());
    EXPECT_TRUE(group->sent.empty());
  }
}

TEST(CnnBreakdownTest, SumsStickAtTheLargestValue) {
  const CnnStatsReport report = Build({Row(kMax - 1, 1), Row(5, kMax), Row(1, 1)});
  for (const CnnBreakdownGroup* group : {&report.remoteIps, &report.remotePorts, &report.protocols, &report.users}) {
    ASSERT_EQ(group->both.size(), 1u);
    EXPECT_EQ(group->both[0].receivedBytes, kMax);
    EXPECT_EQ(group->both[0].sentBytes, kMax);
  }
}

TEST(CnnBreakdownTest, UsersAreKeyedBySidWithNoneForRowsWithoutOneAndLabelledByTheirNames) {
  CnnStatsRowView none = Row(1, 0);
  CnnStatsRowView system = Row(3, 0);
  system.userSid = u"S-1-5-18";
  CnnStatsRowView unnamed = Row(2, 0);
  unnamed.userSid = u"S-1-5-21-1-2-3-1001";
  const CnnStatsReport report =
      Build({none, system, unnamed, none}, {}, {{u"S-1-5-18", "NT AUTHORITY\\SYSTEM"}, {u"S-1-5-21-9", "other"}});
  EXPECT_EQ(Keys(report.users.both), (Texts{"S-1-5-18", "<none>", "S-1-5-21-1-2-3-1001"}));
  EXPECT_EQ(Labels(report.users.both), (Texts{"NT AUTHORITY\\SYSTEM", "<none>", "S-1-5-21-1-2-3-1001"}));
  EXPECT_EQ(report.users.both[1].receivedBytes, 2u);
}

TEST(CnnBreakdownTest, EachModeOrdersByItsOwnSumAndTiesByLabel) {
  auto to = [](std::uint8_t last, std::uint64_t received, std::uint64_t sent) {
    CnnStatsRowView row = Row(received, sent);
    row.remoteAddress = V4(10, 0, 0, last).address;
    return row;
  };
  const CnnStatsReport report = Build({to(3, 5, 5), to(1, 10, 1), to(4, 1, 20), to(2, 5, 5)});
  EXPECT_EQ(Keys(report.remoteIps.both), (Texts{"10.0.0.4", "10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(Keys(report.remoteIps.received), (Texts{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
  EXPECT_EQ(Keys(report.remoteIps.sent), (Texts{"10.0.0.4", "10.0.0.2", "10.0.0.3", "10.0.0.1"}));
}

TEST(CnnBreakdownTest, ARemoteAddressShowsItsBestUnexpiredNameOrElseItsBestExpiredOne) {
  auto name = [](const char* text, std::int32_t confidence, std::int64_t expiresAt) {
    IpMetadataEntry entry;
    entry.name = text;
    entry.source = "dnsQuery";
    entry.confidence = confidence;
    entry.expiresAt = expiresAt;
    return entry;
  };
  CnnStatsRowView expiredOnly = Row(1, 1);
  expiredOnly.remoteAddress = V4(10, 0, 0, 2).address;
  CnnStatsRowView unnamed = Row(1, 1);
  unnamed.remoteAddress = V4(10, 0, 0, 3).address;
  IpMetadataByAddress names;
  names[V4(10, 0, 0, 1)] = {name("Old.Example.", 90, kNow), name("cdn.example", 80, 0),
                            name("CDN.Example.", 70, kNow + 60), name("b\"ad", 10, 0)};
  names[V4(10, 0, 0, 2)] = {name("gone.example", 50, kNow - 1), name("older.example", 40, kNow - 2)};
  const CnnStatsReport report = Build({Row(9, 9), expiredOnly, unnamed}, names);
  ASSERT_EQ(report.remoteIps.both.size(), 3u);
  const CnnBreakdownRow& named = report.remoteIps.both[0];
  EXPECT_EQ(named.label, "cdn.example");
  EXPECT_EQ(named.remoteName, "cdn.example");
  EXPECT_EQ(named.remoteNameConfidence, 80);
  EXPECT_EQ(named.remoteNames, (Texts{"Old.Example.", "cdn.example", "b\"ad"}));
  // The two smaller rows tie on bytes: the label orders them.
  EXPECT_EQ(report.remoteIps.both[1].label, "10.0.0.3");
  EXPECT_EQ(report.remoteIps.both[1].remoteName, "");
  EXPECT_EQ(report.remoteIps.both[2].label, "gone.example");
  EXPECT_EQ(report.remoteIps.both[2].remoteName, "gone.example");
  EXPECT_EQ(CnnBreakdownRowsToJson(report.remoteIps.both, 0, 1),
            R"({"key":"10.0.0.1","label":"cdn.example","receivedBytes":9,"sentBytes":9,"remoteAddress":"10.0.0.1",)"
            R"("remoteName":"cdn.example","remoteNameSource":"dnsQuery","remoteNameConfidence":80,)"
            R"("remoteNames":["Old.Example.","cdn.example","b\"ad"]})");
  EXPECT_EQ(CnnBreakdownRowsToJson(report.remoteIps.both, 1, 1),
            R"({"key":"10.0.0.3","label":"10.0.0.3","receivedBytes":1,"sentBytes":1,"remoteAddress":"10.0.0.3"})");
}

TEST(CnnBreakdownTest, APortRowCarriesItsProtocolAndRegistryEntry) {
  const CnnStatsReport report = Build({Row(7, 8)});
  EXPECT_EQ(CnnBreakdownRowsToJson(report.remotePorts.both, 0, 50),
            R"j({"key":"tcp:443","label":"https (443)","receivedBytes":7,"sentBytes":8,"protocol":6,)j"
            R"j("protocolLabel":"TCP","port":443,"portServiceName":"https",)j"
            R"j("portServiceDescription":"http protocol over TLS/SSL","portServiceTransport":"tcp"})j");
  EXPECT_EQ(CnnBreakdownRowsToJson(report.protocols.both, 0, 50),
            R"({"key":"6","label":"TCP","receivedBytes":7,"sentBytes":8})");
}

// Rows written for (offset, limit) over a list of three.
TEST(CnnBreakdownTest, APageHoldsTheRowsFromTheOffsetUpToTheLimit) {
  const CnnStatsReport report = Build({Row(1, 0), Row(0, 1)});
  std::vector<CnnBreakdownRow> rows(3, report.protocols.both.at(0));
  const struct {
    std::int64_t offset;
    std::int64_t limit;
    std::int64_t count;
  } cases[] = {{0, 50, 3}, {-5, 2, 2}, {2, 50, 1}, {3, 50, 0}, {1, 0, 0}, {0, -1, 0},
               {std::numeric_limits<std::int64_t>::max(), 1, 0}, {1, std::numeric_limits<std::int64_t>::max(), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "," << c.limit);
    const std::string json = CnnBreakdownRowsToJson(rows, c.offset, c.limit);
    std::int64_t written = 0;
    for (std::size_t at = json.find("{\"key\""); at != std::string::npos; at = json.find("{\"key\"", at + 1)) {
      ++written;
    }
    EXPECT_EQ(written, c.count);
    EXPECT_EQ(CnnBreakdownPageSize(rows.size(), c.offset, c.limit), c.count);
  }
}

struct QueryCase {
  const char* request;
  std::int32_t offset;
  std::int32_t limit;
  std::optional<std::int32_t> zone;
};

TEST(CnnBreakdownQueryTest, OffsetLimitAndZoneAreClampedOrFallBack) {
  const QueryCase cases[] = {
      {"{}", 0, 50, 1},
      {R"({"limit":0})", 0, 1, 1},
      {R"({"limit":1000})", 0, 500, 1},
      {R"({"limit":-7})", 0, 1, 1},
      {R"({"limit":"20"})", 0, 50, 1},
      {R"({"offset":-3,"limit":20})", 0, 20, 1},
      {R"({"offset":99999999999})", 2147483647, 50, 1},
      // Past the 64-bit range the value cannot be read: the default.
      {R"({"offset":99999999999999999999999,"limit":99999999999999999999999})", 0, 50, 1},
      {R"({"zone":"all"})", 0, 50, std::nullopt},
      {R"({"zone":"localNetwork"})", 0, 50, 0},
      {R"({"zone":"internet"})", 0, 50, 1},
      {R"({"zone":"lan"})", 0, 50, 1},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.request);
    const CnnBreakdownQuery query = ParseCnnBreakdownQuery(c.request, kNow * 10'000'000);
    EXPECT_EQ(query.offset, c.offset);
    EXPECT_EQ(query.limit, c.limit);
    EXPECT_EQ(query.zone, c.zone);
  }
}

TEST(CnnBreakdownQueryTest, UnknownGroupsAndModesChooseTheRemoteAddressesInTheBothOrder) {
  const CnnStatsReport report = Build({Row(1, 2)});
  const struct {
    const char* breakdown;
    const char* mode;
    const std::vector<CnnBreakdownRow>* list;
  } cases[] = {
      {"remoteIps", "both", &report.remoteIps.both},     {"remotePorts", "sent", &report.remotePorts.sent},
      {"localPorts", "received", &report.localPorts.received}, {"protocols", "both", &report.protocols.both},
      {"users", "sent", &report.users.sent},             {"Users", "sent", &report.remoteIps.sent},
      {"bogus", "SENT", &report.remoteIps.both},         {"", "", &report.remoteIps.both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.breakdown << "/" << c.mode);
    EXPECT_EQ(&SelectBreakdownRows(report, c.breakdown, c.mode), c.list);
  }
  const CnnBreakdownQuery query = ParseCnnBreakdownQuery(R"({"breakdown":"bogus","mode":"x"})", 0);
  EXPECT_EQ(query.breakdown, "bogus");
  EXPECT_EQ(query.mode, "x");
}

TEST(CnnBreakdownQueryTest, AFilterWithTwoCriteriaFailsTheRequest) {
  try {
    ParseCnnBreakdownQuery(R"({"filter":{"appId":1,"remotePort":443}})", 0);
    FAIL() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "CNN identity filter requires exactly one filter field.");
  }
}

TEST(CnnBreakdownQueryTest, AHugeLimitStillGivesAtMostFiveHundredRows) {
  std::vector<CnnStatsRowView> rows;
  for (int i = 0; i < 600; ++i) {
    CnnStatsRowView row = Row(1, 1);
    row.remoteAddress = V4(10, 0, static_cast<std::uint8_t>(i / 256), static_cast<std::uint8_t>(i % 256)).address;
    rows.push_back(row);
  }
  const CnnStatsReport report = Build(rows);
  const CnnBreakdownQuery query = ParseCnnBreakdownQuery(R"({"limit":1000000,"offset":50})", 0);
  const std::string json = CnnBreakdownRowsToJson(report.remoteIps.both, query.offset, query.limit);
  EXPECT_EQ(report.remoteIps.both.size(), 600u);
  EXPECT_EQ(CnnBreakdownPageSize(report.remoteIps.both.size(), query.offset, query.limit), 500);
  EXPECT_EQ(static_cast<std::size_t>(std::count(json.begin(), json.end(), '{')), 500u);
}

}  // namespace
}  // namespace quill
