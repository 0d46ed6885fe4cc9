// The discard readers: clamps, filters (with LIKE escaping and the causes),
// groups, the summary's bucket arithmetic and the per-host and per-program
// summaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "database/discard_filter.h"
#include "database/tests/discard_test_support.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Discard;
using testing::StoredDiscard;

class DiscardQueriesTest : public testing::DiscardStoreTest {
 protected:
  std::vector<std::int64_t> ListedIds(const DiscardQuery& query) {
    std::vector<std::int64_t> ids;
    for (const DiscardEventRecord& e : db_.ListDiscardEvents(query)) ids.push_back(e.id);
    return ids;
  }
};

TEST_F(DiscardQueriesTest, WindowsAndLimitsAreClamped) {
  InsertDiscards({Discard().Ago(200), Discard().Ago(400), Discard().Ago(172'000), Discard().Ago(173'000)});
  DiscardQuery query;
  query.windowSeconds = 10;
  EXPECT_EQ(db_.CountDiscardEvents(query), 1);
  query.windowSeconds = 3 * 86400;
  EXPECT_EQ(db_.CountDiscardEvents(query), 3);
  query.limit = 0;
  EXPECT_EQ(db_.ListDiscardEvents(query).size(), 1u);
  InsertDiscards(std::vector<StoredDiscard>(600));
  query.limit = 1000;
  EXPECT_EQ(db_.ListDiscardEvents(query).size(), 500u);
}

TEST_F(DiscardQueriesTest, BeforeIdPagesTheListNewestFirst) {
  InsertDiscards(std::vector<StoredDiscard>(120));
  DiscardQuery query;
  query.limit = 3;
  EXPECT_THAT(ListedIds(query), ElementsAre(120, 119, 118));
  query.beforeId = 100;
  EXPECT_THAT(ListedIds(query), ElementsAre(99, 98, 97));
  query.beforeId = 0;
  EXPECT_THAT(ListedIds(query), ElementsAre(120, 119, 118));
}

TEST_F(DiscardQueriesTest, TheProcessTextMatchesLiterallyWithoutCase) {
  EXPECT_EQ(ContainsPattern("a_b%c\\"), "%a\\_b\\%c\\\\%");
  InsertDiscards({Discard().Process("C:\\Apps\\a_b.exe"), Discard().Process("C:\\Apps\\aXb.exe"),
                  Discard().Process("C:\\APPS\\A_B.EXE"), Discard().Process("C:\\Apps\\100%.exe")});
  DiscardQuery query;
  query.process = "a_b";
  EXPECT_THAT(ListedIds(query), ElementsAre(3, 1));
  query.process = "0%";
  EXPECT_THAT(ListedIds(query), ElementsAre(4));
  query.process = "\\a_b.exe";
  EXPECT_THAT(ListedIds(query), ElementsAre(3, 1));
  query.process.clear();
  query.processPath = "C:\\Apps\\a_b.exe";
  EXPECT_THAT(ListedIds(query), ElementsAre(1));
}

TEST_F(DiscardQueriesTest, CausesSplitTheEventsByWhatDroppedThem) {
  InsertDiscards({
      Discard().Filter(5),                  // 1 blocking rule
      Discard().Status(1, 3),               // 2 background
      Discard(),                            // 3 inbound at layer 44: transport failure
      Discard().Outbound(),                 // 4 unclassified
      Discard().Filter(5).Status(1, 3),     // 5 background, even with a filter
  });
  struct Case {
    DiscardCause cause;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Case> cases = {
      {DiscardCause::BlockingRule, {1}},
      {DiscardCause::Background, {5, 2}},
      {DiscardCause::TransportFailure, {3}},
      {DiscardCause::Unclassified, {4}},
  };
  for (const Case& c : cases) {
    DiscardQuery query;
    query.cause = c.cause;
    query.inboundTransport = {44, 46};
    EXPECT_EQ(ListedIds(query), c.ids) << static_cast<int>(c.cause);
  }
  DiscardQuery noNoise;
  noNoise.excludeNoise = true;
  noNoise.hasFilterId = true;
  EXPECT_THAT(ListedIds(noNoise), ElementsAre(1));
}

TEST_F(DiscardQueriesTest, FieldFiltersCombine) {
  InsertDiscards({Discard().From("c0a80114", 7), Discard().From("c0a80114", 9), Discard().From("c0a80115", 7),
                  Discard().From("c0a80114", 7).Ports(6, 22, 1), Discard().InZone(1).Flags(2).From("7f000001")});
  DiscardQuery query;
  query.remoteAddrFamily = 4;
  query.remoteAddr = {192, 168, 1, 20};
  query.remoteAddrLength = 4;
  query.interfaceIndex = 7;
  EXPECT_THAT(ListedIds(query), ElementsAre(4, 1));
  query.protocol = 6;
  query.localPort = 22;
  EXPECT_THAT(ListedIds(query), ElementsAre(4));
  DiscardQuery scope;
  scope.securityDetectionScope = true;
  EXPECT_EQ(db_.CountDiscardEvents(scope), 4);
  scope.layerIds = {45};
  EXPECT_EQ(db_.CountDiscardEvents(scope), 0);
}

TEST_F(DiscardQueriesTest, ARuleGroupTakesEveryFilterOfTheSameRule) {
  Sql("INSERT INTO appFirewallFilterAttribution(filterId, installedTime, appIdentityId, appPath, decision, scope, "
      "purpose) VALUES(10, 1, 3, 'C:\\Apps\\a.exe', 2, 3, 1), (11, 2, 3, 'C:\\Apps\\a.exe', 2, 3, 1), "
      "(12, 3, 4, 'C:\\Apps\\b.exe', 2, 3, 1);");
  InsertDiscards({Discard().Filter(10), Discard().Filter(11), Discard().Filter(12)});
  DiscardQuery query;
  query.filterId = 10;
  EXPECT_THAT(ListedIds(query), ElementsAre(1));
  query.filterRuleGroup = true;
  EXPECT_THAT(ListedIds(query), ElementsAre(2, 1));
}

TEST_F(DiscardQueriesTest, GroupsCountTheirEventsAndPacketsAndCarryTheNewest) {
  InsertDiscards({Discard().Ago(50).Packets(0), Discard().Ago(40).Packets(4), Discard().Ago(30).Ports(17, 5353, 7),
                  Discard().Ago(20).Ports(6, 22, 1), Discard().Ago(10).Outbound().Ports(6, 22, 443)});
  DiscardQuery query;
  const std::vector<DiscardGroupRecord> groups = db_.ListDiscardGroups(query);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(db_.CountDiscardGroups(query), 3);
  EXPECT_EQ(groups[0].newest.id, 5);
  EXPECT_EQ(groups[1].newest.id, 4);
  EXPECT_EQ(groups[2].newest.id, 3);  // the inbound group keys on the local port
  EXPECT_EQ(groups[2].eventCount, 3);
  EXPECT_EQ(groups[2].packets, 6);  // a coalesced count of 0 is one packet
  EXPECT_EQ(groups[2].firstSeen, kNow - 50);
  EXPECT_EQ(groups[2].lastSeen, kNow - 30);
  query.offset = 2;
  query.limit = 5;
  EXPECT_EQ(db_.ListDiscardGroups(query).at(0).newest.id, 3);
}

TEST_F(DiscardQueriesTest, TheSummaryBucketsFollowTheWindow) {
  struct Case {
    std::int32_t window;
    std::int64_t advance;  // seconds past the manual clock's start
    std::int32_t bucket;
    std::size_t buckets;
  };
  const std::vector<Case> cases = {
      {3600, 0, 75, 48}, {3600, 30, 75, 49}, {172800, 0, 3600, 48}, {172800, 30, 3600, 49},
      {300, 0, 60, 5},   {300, 30, 60, 6},
  };
  std::int64_t advanced = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    clock_.Advance(std::chrono::seconds(c.advance - advanced));
    advanced = c.advance;
    const DiscardSummary summary = db_.GetDiscardSummary(c.window);
    EXPECT_EQ(summary.bucketSeconds, c.bucket);
    EXPECT_EQ(summary.buckets.size(), c.buckets);
    EXPECT_EQ(summary.startTime % c.bucket, 0);
  }
}

TEST_F(DiscardQueriesTest, TheSummaryCountsPacketsTopListsAndHistogram) {
  InsertDiscards({Discard().Ago(100).Packets(0), Discard().Ago(90).Packets(3).InZone(1).Filter(8),
                  Discard().Ago(80).Outbound().Ports(6, 50000, 443).Process("C:\\Apps\\a.exe").Filter(9),
                  Discard().Ago(70).Flags(2).From("7f000001")});
  const DiscardSummary s = db_.GetDiscardSummary(3600);
  EXPECT_EQ(s.events, 4);
  EXPECT_EQ(s.packets, 6);
  EXPECT_EQ(s.localNetwork, 3);
  EXPECT_EQ(s.internet, 3);
  EXPECT_EQ(s.blockingFilterCount, 2);
  ASSERT_EQ(s.topLocalPorts.size(), 1u);
  EXPECT_EQ(s.topLocalPorts[0].packets, 5);
  ASSERT_EQ(s.topRemotes.size(), 1u);  // the loopback one is left out
  EXPECT_EQ(s.topRemotes[0].packets, 5);
  EXPECT_EQ(s.topRemotes[0].zone, 1);
  ASSERT_EQ(s.topProcesses.size(), 1u);
  EXPECT_EQ(s.topProcesses[0].processPath, "C:\\Apps\\a.exe");
  std::int64_t inbound = 0, outbound = 0;
  for (const DiscardHistogramBucket& b : s.buckets) inbound += b.inboundPackets, outbound += b.outboundPackets;
  EXPECT_EQ(inbound, 5);
  EXPECT_EQ(outbound, 1);
}

TEST_F(DiscardQueriesTest, HostAndProgramSummariesMatchTheirKeys) {
  InsertDiscards({Discard().Ports(6, 445, 1), Discard().Ports(6, 445, 2).Packets(3), Discard().Ports(6, 22, 3),
                  Discard().Ports(6, 22, 4).From("c0a80114", 9),
                  Discard().Outbound().Ports(6, 5000, 443).Process("C:\\Apps\\a.exe")});
  const std::uint8_t host[] = {192, 168, 1, 20};
  const std::vector<DiscardInboundAttempt> attempts = db_.GetInboundDiscardSummary(4, host, 4, 7);
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].localPort, 445);
  EXPECT_EQ(attempts[0].attempts, 4);
  EXPECT_EQ(db_.GetInboundDiscardSummary(4, host, 4, 0).at(1).attempts, 2);
  EXPECT_TRUE(db_.GetInboundDiscardSummary(4, host, 0, 0).empty());
  EXPECT_EQ(db_.GetOutboundDiscardSummary("C:\\Apps\\a.exe").size(), 1u);
  EXPECT_TRUE(db_.GetOutboundDiscardSummary("C:\\APPS\\A.EXE").empty());
  DiscardQuery query;
  query.process = "C:\\APPS\\A.EXE";
  EXPECT_EQ(db_.CountDiscardEvents(query), 1);
}

TEST_F(DiscardQueriesTest, StatsActivityAndSnapshotsReadBack) {
  EXPECT_FALSE(db_.GetDiscardTelemetryStats().has_value());
  Sql("INSERT INTO discardTelemetryStats VALUES(1, 1767225600999, 4096, 2, 10, 1, 2, 30, 0);"
      "INSERT INTO discardFilterActivity VALUES(5, 44, 0, 0, " +
      std::to_string(FileTimeAgo(100)) + ", " + std::to_string(FileTimeAgo(50)) + ", 3, 3), (6, 44, 0, 0, 1, " +
      std::to_string(FileTimeAgo(400)) + ", 1, 1);"
      "INSERT INTO discardFilterSnapshots VALUES(7, 70, 1, 'k', 'p', 's', 'l', 'c', 'n', 'pn', 'sn', 'block', "
      "'quillMarrow', 1, 'installed', 0);");
  EXPECT_EQ(db_.GetDiscardTelemetryStats()->updatedTime, 1767225600);
  const std::vector<DiscardFilterActivityRecord> activity = db_.GetDiscardFilterActivity(10);
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].lastSeen, kNow - 50);
  EXPECT_FALSE(db_.GetDiscardEvent(1).has_value());

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(DbHostPath().c_str(), &reader), SQLITE_OK);
  const std::optional<FilterSnapshot> snapshot = AppDb::ReadFilterSnapshot(reader, 7);
  const bool unknownIsEmpty = !AppDb::ReadFilterSnapshot(reader, 8).has_value();
  const bool zeroIsEmpty = !AppDb::ReadFilterSnapshot(reader, 0).has_value();
  sqlite3_close(reader);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->filterId, 70u);
  EXPECT_EQ(snapshot->attribution, "quillMarrow");
  EXPECT_TRUE(snapshot->resolved);
  EXPECT_TRUE(unknownIsEmpty);
  EXPECT_TRUE(zeroIsEmpty);
}

TEST_F(DiscardQueriesTest, ReadersRaiseOnADamagedTable) {
  InsertDiscards(std::vector<StoredDiscard>(300));
  CorruptTable("discardEvents");
  DiscardQuery query;
  EXPECT_THAT(testing::ErrorOf([&] { db_.ListDiscardEvents(query); }), HasSubstr("discard event list"));
  EXPECT_THAT(testing::ErrorOf([&] { db_.GetDiscardSummary(3600); }), HasSubstr("discard summary"));
}

}  // namespace
}  // namespace quill
