// The discard overview: its rule groups, what counts as blocking, and one
// consistent snapshot while the sqlite3 CLI keeps writing to the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "database/tests/discard_test_support.h"

namespace quill {
namespace {

using ::testing::HasSubstr;
using testing::Discard;
using testing::StoredDiscard;

class DiscardOverviewTest : public testing::DiscardStoreTest {
 protected:
  // An attribution row of the service's rule for application 3.
  void Attribute(std::int64_t filterId, std::int64_t installedAgo, std::int64_t retiredAgo) {
    Sql("INSERT INTO appFirewallFilterAttribution(filterId, installedTime, retiredTime, appIdentityId, appPath, "
        "decision, scope, purpose) VALUES(" +
        std::to_string(filterId) + ", " + std::to_string(kNow - installedAgo) + ", " +
        (retiredAgo == 0 ? std::string("0") : std::to_string(kNow - retiredAgo)) + ", 3, 'C:\\Apps\\a.exe', 2, 3, 1);");
  }
};

TEST_F(DiscardOverviewTest, SuccessiveFiltersOfOneRuleFormOneGroup) {
  Attribute(10, 1000, 500);
  Attribute(11, 500, 0);
  InsertDiscards({Discard().Ago(600).Filter(10), Discard().Ago(100).Filter(11).Packets(4)});
  const DiscardOverview overview = db_.GetDiscardOverview(3600);
  ASSERT_EQ(overview.blockingFilters.size(), 1u);
  const DiscardRuleGroup& rule = overview.blockingFilters[0];
  EXPECT_EQ(rule.filterCount, 2);
  EXPECT_EQ(rule.filterId, 11);
  EXPECT_EQ(rule.events, 2);
  EXPECT_EQ(rule.packets, 5);
  EXPECT_EQ(rule.firstSeen, kNow - 600);
  EXPECT_EQ(rule.lastSeen, kNow - 100);
  EXPECT_EQ(overview.distinctBlockingFilters, 1);
}

TEST_F(DiscardOverviewTest, EventsAfterTheRuleWasRetiredKeyByTheirFilter) {
  Attribute(10, 1000, 500);
  Attribute(11, 1000, 0);
  InsertDiscards({Discard().Ago(100).Filter(10), Discard().Ago(100).Filter(11)});
  EXPECT_EQ(db_.GetDiscardOverview(3600).blockingFilters.size(), 2u);
}

TEST_F(DiscardOverviewTest, OnlyFilteredNonNoiseEventsBlockButAllAreBrokenDown) {
  InsertDiscards({Discard(), Discard().Filter(7).Status(1, 3), Discard().Filter(8).Flags(8)});
  const DiscardOverview overview = db_.GetDiscardOverview(60);  // read as 300 s
  ASSERT_EQ(overview.blockingFilters.size(), 1u);
  EXPECT_EQ(overview.blockingFilters[0].filterId, 8);
  EXPECT_EQ(overview.blockingFilters[0].snapshot, std::nullopt);
  std::int64_t events = 0, metadataLoss = 0;
  for (const DiscardLayerBreakdown& layer : overview.layerBreakdown) {
    events += layer.events;
    metadataLoss += layer.metadataLossPackets;
  }
  EXPECT_EQ(events, 3);
  EXPECT_EQ(metadataLoss, 1);
  EXPECT_EQ(overview.layerBreakdown.size(), 3u);
  EXPECT_EQ(overview.generatedAt, kNow);
}

TEST_F(DiscardOverviewTest, GroupsAndCountsSplitByDirection) {
  InsertDiscards({Discard().Process("C:\\Apps\\a.exe").Ports(6, 445, 1), Discard().Ports(6, 22, 2).Filter(4),
                  Discard().Outbound().Ports(6, 50000, 443).From("08080808"), Discard().Ports(1, 8, 0),
                  Discard().Flags(2).From("7f000001")});
  Sql("INSERT INTO discardCaptureLoss VALUES('a', " + std::to_string(kNow - 100) + ", " + std::to_string(kNow - 50) +
      ", 9), ('b', " + std::to_string(kNow - 9000) + ", " + std::to_string(kNow - 8000) + ", 1);");
  const DiscardOverview o = db_.GetDiscardOverview(3600);
  ASSERT_EQ(o.inboundApps.size(), 1u);
  EXPECT_EQ(o.inboundApps[0].processPath, "C:\\Apps\\a.exe");
  EXPECT_EQ(o.distinctInboundApps, 1);
  EXPECT_EQ(o.unattributedInboundPackets, 3);
  EXPECT_EQ(o.unattributedOutboundPackets, 1);
  EXPECT_EQ(o.distinctInboundSources, 1);
  EXPECT_EQ(o.distinctOutboundDestinations, 1);
  ASSERT_EQ(o.inboundPorts.size(), 3u);  // 445, 22 and the loopback 5353
  EXPECT_EQ(o.inboundPorts[0].port, 22);  // the blocked one first
  EXPECT_EQ(o.distinctInboundPorts, 3);
  EXPECT_EQ(o.outboundPorts.at(0).port, 443);
  ASSERT_EQ(o.icmpActivity.size(), 1u);
  EXPECT_EQ(o.icmpActivity[0].localPort, 8);
  ASSERT_EQ(o.captureLosses.size(), 1u);
  EXPECT_EQ(o.captureLosses[0].droppedEvents, 9);
}

// Every read of one overview sees the same rows: the inbound packets of the
// layer breakdown always equal the inbound packets without an application,
// however the CLI's commits fall between the overview's queries.
TEST_F(DiscardOverviewTest, TheOverviewIsOneSnapshotWhileAnotherProgramWrites) {
  InsertDiscards(std::vector<StoredDiscard>(50));
  FILE* writer = popen(("sqlite3 -batch '" + DbHostPath() + "' > /dev/null").c_str(), "w");
  ASSERT_NE(writer, nullptr);
  std::atomic<bool> written{false};
  std::thread feed([&] {
    fputs("PRAGMA busy_timeout = 5000;\n", writer);
    const std::string row =
        "INSERT INTO discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, localAddr, "
        "remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, discardModule, "
        "discardReason, processId, flags, ingestMode, sampleWeight, coalescedCount) VALUES(" +
        std::to_string(FileTimeAgo(5)) + ", 0, 44, 0, 0, 4, 17, x'c0a80105', x'c0a80114', 5353, 5353, 7, 0, 1, 1, 4, "
        "0, 0, 0, 1, 1);\n";
    for (int i = 0; i < 800; ++i) fputs(row.c_str(), writer);
    pclose(writer);
    written = true;
  });
  std::int64_t largest = 0;
  for (int pass = 0; pass < 8 && !written; ++pass) {
    const DiscardOverview o = db_.GetDiscardOverview(3600);
    std::int64_t inbound = 0;
    for (const DiscardLayerBreakdown& layer : o.layerBreakdown) {
      if (layer.direction == 0) inbound += layer.packets;
    }
    ASSERT_EQ(inbound, o.unattributedInboundPackets) << "pass " << pass;
    largest = std::max(largest, inbound);
  }
  feed.join();
  EXPECT_GT(largest, 50);  // the overview ran while the rows arrived
}

TEST_F(DiscardOverviewTest, AFailedReadRaisesAndAClosedDatabaseGivesNothing) {
  InsertDiscards(std::vector<StoredDiscard>(300));
  CorruptTable("discardEvents");
  EXPECT_THAT(testing::ErrorOf([&] { db_.GetDiscardOverview(3600); }),
              HasSubstr("Failed to execute discard overview query"));
  db_.Close();
  EXPECT_TRUE(db_.GetDiscardOverview(3600).layerBreakdown.empty());
}

}  // namespace
}  // namespace quill
