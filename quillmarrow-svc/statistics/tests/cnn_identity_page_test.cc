// The identity report's pages: the sort keys and their tie-breaks, the
// labels, the partial sort against the full one, the page bounds and the
// row JSON with and without an identity member or stored names.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "statistics/cnn_identity_order.h"
#include "statistics/cnn_identity_rows_json.h"
#include "statistics/tests/largest_count.h"

namespace quill {
namespace {

using testing::kMax;

constexpr std::int64_t kNow = 1767269100;

struct RowSpec {
  std::int64_t id = 0;
  std::uint64_t in = 0;
  std::uint64_t out = 0;
  std::int32_t port = 443;
  std::u16string sid = u"";
  std::array<std::uint8_t, 16> remote{93, 184, 216, 34};
};

CnnIdentityReportRow RowOf(const RowSpec& spec) {
  CnnIdentityReportRow row;
  row.appIdentityId = spec.id;
  row.userSid = spec.sid;
  row.direction = 1;
  row.zone = 1;
  row.addressFamily = 4;
  row.protocol = 6;
  row.localAddress = {192, 168, 1, 5};
  row.remoteAddress = spec.remote;
  row.port = spec.port;
  row.inboundBytes = spec.in;
  row.outboundBytes = spec.out;
  row.connectionCount = 1;
  return row;
}

CnnIdentityReport ReportOf(const std::vector<RowSpec>& specs) {
  CnnIdentityReport report;
  for (const RowSpec& spec : specs) report.rows.push_back(RowOf(spec));
  return report;
}

AppMetadataRecord MemberNamed(const char* displayName) {
  AppMetadataRecord member;
  member.displayName = displayName;
  return member;
}

// The report positions of the rows in page order.
std::vector<std::size_t> Order(const CnnIdentityReport& report, const char* sortBy, SortDirection direction) {
  std::vector<std::size_t> positions;
  for (const CnnIdentityReportRow* row : OrderCnnIdentityRows(report, sortBy, direction, report.rows.size())) {
    positions.push_back(static_cast<std::size_t>(row - report.rows.data()));
  }
  return positions;
}

constexpr auto kAsc = SortDirection::Ascending;
constexpr auto kDesc = SortDirection::Descending;

TEST(CnnIdentityOrderTest, EachKeyOrdersItsRowsAndTiesFollowTheRequestedDirection) {
  const struct {
    const char* what;
    const char* sortBy;
    SortDirection direction;
    std::vector<RowSpec> rows;
    std::vector<std::size_t> order;
  } cases[] = {
      {"app ascending: App 7 before Unknown before a member's name; equal labels by total",
       "app", kAsc, {{.id = 3, .in = 1}, {.id = 0, .in = 1}, {.id = 7, .in = 50}, {.id = 7, .in = 10}}, {3, 2, 1, 0}},
      {"port descending: equal ports by total, then by identity id, largest first",
       "port", kDesc, {{.id = 1, .in = 5, .port = 80}, {.id = 1, .in = 9}, {.id = 4, .in = 5}, {.id = 2, .in = 5}},
       {1, 2, 3, 0}},
      {"user: the account name, then the total, then the SID",
       "user", kAsc, {{.id = 1, .in = 5, .sid = u"S-1-5-21-2"}, {.id = 1, .in = 5, .sid = u"S-1-5-21-1"},
                      {.id = 1, .in = 1, .sid = u"S-1-5-21-3"}, {.id = 1, .in = 1, .sid = u"S-1-5-18"}},
       {3, 2, 1, 0}},
      {"remoteAddress compares texts, not numbers",
       "remoteAddress", kAsc, {{.id = 1, .remote = {9, 0, 0, 1}}, {.id = 2, .remote = {10, 0, 0, 2}}}, {1, 0}},
      {"receivedBytes compares unsigned 64-bit values",
       "receivedBytes", kAsc, {{.id = 1, .in = kMax - 1}, {.id = 2, .in = 5}}, {1, 0}},
      {"the total saturates instead of wrapping",
       "totalBytes", kDesc, {{.id = 1, .in = kMax - 1}, {.id = 2, .in = kMax, .out = 1}}, {1, 0}},
      {"an unknown key sorts by total",
       "bogus", kDesc, {{.id = 1, .in = 1, .port = 9}, {.id = 2, .in = 3, .port = 1}, {.id = 3, .in = 2}}, {1, 2, 0}},
      {"the identity id ends a tie", "sentBytes", kAsc, {{.id = 9, .out = 4}, {.id = -1, .out = 4}}, {1, 0}},
      {"rows equal in every compared field keep the report's order, ascending",
       "direction", kAsc, {{.id = 1, .in = 1, .port = 1}, {.id = 1, .in = 1, .port = 2}}, {0, 1}},
      {"and descending", "direction", kDesc, {{.id = 1, .in = 1, .port = 1}, {.id = 1, .in = 1, .port = 2}}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CnnIdentityReport report = ReportOf(c.rows);
    report.members[3] = MemberNamed("Zeta");
    report.userNames[u"S-1-5-21-1"] = "bob";
    report.userNames[u"S-1-5-21-2"] = "bob";
    report.userNames[u"S-1-5-21-3"] = "bob";
    report.userNames[u"S-1-5-18"] = "";  // an empty name shows the SID
    EXPECT_EQ(Order(report, c.sortBy, c.direction), c.order);
  }
}

TEST(CnnIdentityOrderTest, APartialSortGivesTheFirstRowsOfTheFullSort) {
  std::mt19937 random(22);
  const char* keys[] = {"app",  "user", "localAddress", "remoteAddress",   "receivedBytes", "sentBytes",
                        "direction", "protocol", "port", "connectionCount", "totalBytes"};
  for (int round = 0; round < 20; ++round) {
    CnnIdentityReport report;
    const int rows = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < rows; ++i) {
      // Few distinct values, so that ties are common.
      CnnIdentityReportRow row = RowOf({.id = static_cast<std::int64_t>(random() % 5) - 1,
                                        .in = random() % 3,
                                        .out = random() % 2 == 0 ? 0 : kMax,
                                        .port = static_cast<std::int32_t>(random() % 3),
                                        .sid = random() % 2 == 0 ? u"S-1-5-18" : u"S-1-5-21-7",
                                        .remote = {10, 0, 0, static_cast<std::uint8_t>(random() % 3)}});
      row.direction = static_cast<std::int32_t>(random() % 2);
      row.protocol = random() % 2 == 0 ? 6 : 17;
      row.connectionCount = random() % 3;
      report.rows.push_back(row);
    }
    report.members[1] = MemberNamed("Alpha");
    report.userNames[u"S-1-5-21-7"] = "alice";
    for (const char* key : keys) {
      for (const SortDirection direction : {kAsc, kDesc}) {
        SCOPED_TRACE(fmt::format("round {} key {} {}", round, key, SortDirectionText(direction)));
        const auto full = OrderCnnIdentityRows(report, key, direction, report.rows.size());
        const std::size_t count = random() % report.rows.size();
        const auto partial = OrderCnnIdentityRows(report, key, direction, count);
        EXPECT_EQ(partial, decltype(full)(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(count)));
      }
    }
  }
}

TEST(CnnIdentityRowsJsonTest, PagesOfTiedRowsTogetherListEveryRowOnce) {
  std::vector<RowSpec> specs;
  for (int i = 0; i < 25; ++i) specs.push_back({.id = 5, .in = static_cast<std::uint64_t>(i % 2), .port = i});
  const CnnIdentityReport report = ReportOf(specs);
  const std::string all = CnnIdentityRowsToJson(report, "app", kDesc, 0, 500, kNow);
  std::string paged;
  for (std::int64_t offset = 0; offset < 25; offset += 7) {
    if (offset > 0) paged += ',';
    paged += CnnIdentityRowsToJson(report, "app", kDesc, offset, 7, kNow);
  }
  EXPECT_EQ(paged, all);
}

TEST(CnnIdentityRowsJsonTest, TheOffsetAndLimitCutThePage) {
  std::vector<RowSpec> specs;
  for (int i = 0; i < 25; ++i) specs.push_back({.id = i + 1, .in = 100 - static_cast<std::uint64_t>(i)});
  const CnnIdentityReport report = ReportOf(specs);
  const auto ids = [&](std::int64_t offset, std::int64_t limit) {
    const std::string json = CnnIdentityRowsToJson(report, "totalBytes", kDesc, offset, limit, kNow);
    std::vector<int> found;
    for (std::size_t at = json.find("{\"appId\":"); at != std::string::npos; at = json.find("{\"appId\":", at + 1)) {
      found.push_back(std::stoi(json.substr(at + 9)));
    }
    return found;
  };
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(ids(0, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ids(23, 20), (std::vector<int>{24, 25}));
  EXPECT_EQ(ids(-4, 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(ids(30, 20), std::vector<int>{});
  EXPECT_EQ(ids(kHuge, kHuge), std::vector<int>{});
  EXPECT_EQ(ids(22, kHuge).size(), 3u);
  EXPECT_EQ(ids(22, 0).size(), 3u);  // no limit: to the end
}

TEST(CnnIdentityRowsJsonTest, AnIdentityWithoutMembersShowsItsIdAndTheDefaults) {
  const CnnIdentityReport report = ReportOf({{.id = 42, .in = 1000, .out = 24, .sid = u"S-1-5-21-9"}});
  EXPECT_EQ(CnnIdentityRowsToJson(report, "totalBytes", kDesc, 0, 20, kNow),
            R"({"appId":42,"appIdentityId":42,"canonicalAppId":0,"identityKind":"","identityKey":"","memberCount":1,)"
            R"("name":"App 42","path":"","displayName":"","companyName":"","productName":"","description":"",)"
            R"("iconToken":"default:unknown","metadataStatus":"pending","metadataRevision":0,"iconRevision":0,)"
            R"("userSid":"S-1-5-21-9","userName":"S-1-5-21-9","direction":1,"zone":1,"kind":0,"addressFamily":4,)"
            R"("protocol":6,"protocolLabel":"TCP","localAddress":"192.168.1.5","remoteAddress":"93.184.216.34",)"
            R"("remoteName":"","remoteNameSource":"","remoteNameConfidence":0,"remoteNames":[],"port":443,)"
            R"("portServiceName":"https","portServiceDescription":"http protocol over TLS/SSL","portServiceTransport":"tcp",)"
            R"("connectionCount":1,)"
            R"("receivedBytes":1000,"sentBytes":24,"totalBytes":1024})");
}

TEST(CnnIdentityRowsJsonTest, AMemberNamesTheRowAndItsTextsAreEscaped) {
  CnnIdentityReport report = ReportOf({{.id = 8, .in = 1, .sid = u"S-1-5-21-9"}});
  AppMetadataRecord member;
  member.appId = 31;
  member.path = u"C:\\Apps\\q\"uote.exe";
  member.identityKind = "path";
  member.memberCount = 2;
  member.iconToken = "file:abc";
  member.metadataStatus = "";
  member.metadataRevision = 4;
  report.members[8] = member;
  report.userNames[u"S-1-5-21-9"] = "alice";
  const std::string json = CnnIdentityRowsToJson(report, "app", kAsc, 0, 20, kNow);
  for (const char* part : {R"("canonicalAppId":31,"identityKind":"path",)", R"("memberCount":2,"name":"q\"uote.exe",)",
                           R"("path":"C:\\Apps\\q\"uote.exe",)", R"("iconToken":"file:abc","metadataStatus":"pending",)",
                           R"("metadataRevision":4,)", R"("userName":"alice",)"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  }
}

TEST(CnnIdentityRowsJsonTest, TheRemoteNameIsTheBestStoredNameEvenWhenAllHaveExpired) {
  auto entry = [](const char* name, const char* source, std::int32_t confidence) {
    return IpMetadataEntry{.name = name, .source = source, .recordType = "A", .confidence = confidence,
                           .expiresAt = kNow - 1};
  };
  CnnIdentityReport report = ReportOf({{.id = 1, .in = 1}});
  report.addressNames[IpAddressKey{4, {93, 184, 216, 34}}] = {entry("Old.Example.", "dnsQuery", 92),
                                                              entry("old.example", "dnsCache", 90),
                                                              entry("other.example", "reverseDns", 60)};
  EXPECT_NE(CnnIdentityRowsToJson(report, "app", kAsc, 0, 20, kNow)
                .find(R"("remoteName":"Old.Example.","remoteNameSource":"dnsQuery","remoteNameConfidence":92,)"
                      R"("remoteNames":["Old.Example.","other.example"],)"),
            std::string::npos);
}

TEST(CnnIdentityRowsJsonTest, APortWithoutARegistryEntryHasEmptyServiceTexts) {
  const CnnIdentityReport report = ReportOf({{.id = 1, .in = 1, .port = 65535}});
  EXPECT_NE(CnnIdentityRowsToJson(report, "app", kAsc, 0, 20, kNow)
                .find(R"("port":65535,"portServiceName":"","portServiceDescription":"","portServiceTransport":"",)"),
            std::string::npos);
}

}  // namespace
}  // namespace quill
