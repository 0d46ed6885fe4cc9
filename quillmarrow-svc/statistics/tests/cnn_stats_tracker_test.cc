// The connection tracker fed with node snapshots: which flows become
// connections, which bucket their bytes go to, how connections close, what
// the row readers return and how a reused flow id is told apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "firewall/driver_app_identity.h"
#include "statistics/cnn_stats_tracker.h"
#include "statistics/tests/flow_snapshot.h"

namespace quill {
namespace {

using testing::Bytes;
using testing::FlowSnapshot;
using testing::FlowSpec;
using testing::kInterval;
using testing::kKnown;
using testing::kNoon;
using testing::KnownApp;
using testing::kTicksPerSecond;

constexpr std::int64_t At(std::int64_t minutes, std::int64_t seconds = 0) { return kNoon + 60 * minutes + seconds; }
// The system clock at a Unix second, plus some 100-ns ticks.
constexpr std::int64_t Now(std::int64_t second, std::int64_t ticks = 0) { return second * kTicksPerSecond + ticks; }
constexpr std::int64_t kEverything = std::numeric_limits<std::int64_t>::max();

FlowSpec WithBytes(FlowSpec flow, std::uint64_t received = 100, std::uint64_t sent = 10) {
  flow.received = received;
  flow.sent = sent;
  return flow;
}

class CnnStatsTrackerTest : public ::testing::Test {
 protected:
  void Fold(const std::vector<FlowSpec>& flows, std::int64_t now) { FoldBytes(FlowSnapshot(flows), now); }
  void FoldBytes(const Bytes& snapshot, std::int64_t now) { tracker_.Update(snapshot, kKnown, now, kInterval); }
  // Every bucket with bytes, as QueryRange sees it at `now`.
  std::vector<CnnStatsRow> AllRows(std::int64_t now) const {
    return tracker_.QueryRange(std::numeric_limits<std::int64_t>::min(), kEverything, now, kInterval);
  }
  // The single row at `now`; fails when there are others.
  CnnStatsRow OnlyRow(std::int64_t now) const {
    const std::vector<CnnStatsRow> rows = AllRows(now);
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? CnnStatsRow{} : rows.front();
  }
  // Drops every bucket: what stays is the connections still open.
  std::size_t OpenAfterFullPrune() {
    tracker_.Prune(kEverything);
    return tracker_.ConnectionCount();
  }

  CnnStatsTracker tracker_;
};

struct SightingCase {
  const char* name;
  FlowSpec flow;
  bool tracked;
};

TEST_F(CnnStatsTrackerTest, TracksOnlyFlowsWithBytesAndARegisteredApplication) {
  const SightingCase cases[] = {
      {"bytes of a registered app", WithBytes({}), true},
      {"only sent bytes", WithBytes({}, 0, 1), true},
      {"no bytes", {}, false},
      {"loopback", WithBytes({.flags = testing::kLoopbackFlag}), false},
      {"listening", WithBytes({.kind = testing::kListenKind}), false},
      {"app without application id", WithBytes({.appId = 9}), false},
      {"app without identity id", WithBytes({.appId = 10}), false},
      {"unknown app", WithBytes({.appId = 11}), false},
  };
  for (const SightingCase& c : cases) {
    SCOPED_TRACE(c.name);
    CnnStatsTracker tracker;
    tracker.Update(FlowSnapshot({c.flow}), kKnown, Now(At(1)), kInterval);
    EXPECT_EQ(tracker.ConnectionCount(), c.tracked ? 1u : 0u);
    EXPECT_EQ(tracker.QueryRange(0, kEverything, Now(At(2)), kInterval).size(), c.tracked ? 1u : 0u);
  }
}

TEST_F(CnnStatsTrackerTest, FlowFirstSeenWithoutBytesCountsFromItsFirstBytes) {
  Fold({FlowSpec{}}, Now(At(1)));
  Fold({WithBytes({}, 30, 3)}, Now(At(2)));
  const CnnStatsRow row = OnlyRow(Now(At(3)));
  EXPECT_EQ(row.inboundBytes, 30u);
  EXPECT_EQ(row.outboundBytes, 3u);
  EXPECT_EQ(row.appId, 70);
  EXPECT_EQ(row.appIdentityId, 700);
}

TEST_F(CnnStatsTrackerTest, RowCarriesTheFlowsFields) {
  FlowSpec flow = WithBytes({.flowId = 42, .flags = testing::kInternetFlag | testing::kReceivedFlag, .kind = testing::kAcceptKind,
                             .direction = 0, .protocol = 17, .ipVersion = 6, .localPort = 53, .remotePort = 5353,
                             .firstSeen = At(0, 30), .lastActivity = At(1, 10)});
  flow.local = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  flow.remote = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  Fold({flow}, Now(At(1, 20)));
  const CnnStatsRow row = OnlyRow(Now(At(2)));
  EXPECT_EQ(row.drvFlowId, 42u);
  EXPECT_EQ(row.zone, 1);
  EXPECT_EQ(row.flags, static_cast<std::int32_t>(testing::kInternetFlag | testing::kReceivedFlag));
  EXPECT_EQ(row.kind, 2);
  EXPECT_EQ(row.direction, 0);
  EXPECT_EQ(row.protocol, 17);
  EXPECT_EQ(row.addressFamily, 6);
  EXPECT_EQ(row.localPort, 53);
  EXPECT_EQ(row.remotePort, 5353);
  EXPECT_EQ(row.localAddr, flow.local);
  EXPECT_EQ(row.remoteAddr, flow.remote);
  EXPECT_EQ(row.createTime, At(0, 30));
  EXPECT_EQ(row.updatedTime, At(1, 10));
  EXPECT_EQ(row.closeTime, 0);
}

TEST_F(CnnStatsTrackerTest, FlowWithoutTimesTakesTheSnapshotSecond) {
  Fold({WithBytes({})}, Now(At(1, 7), 123));
  const CnnStatsRow row = OnlyRow(Now(At(2)));
  EXPECT_EQ(row.createTime, At(1, 7));
  EXPECT_EQ(row.updatedTime, At(1, 7));
}

struct BucketCase {
  const char* name;
  std::int64_t ticksAfterFive;  // 100-ns ticks after 12:05:00
  std::int64_t bucket;
};

TEST_F(CnnStatsTrackerTest, BytesGoToTheBucketOneMillisecondBeforeTheSnapshot) {
  const BucketCase cases[] = {
      {"at 12:05:00", 0, At(0)},
      {"at 12:05:00.0005", 5'000, At(0)},
      {"at 12:05:00.001", 10'000, At(5)},
      {"at 12:05:00.002", 20'000, At(5)},
      {"at 12:04:59.9", -1'000'000, At(0)},
  };
  for (const BucketCase& c : cases) {
    SCOPED_TRACE(c.name);
    CnnStatsTracker tracker;
    tracker.Update(FlowSnapshot({WithBytes({})}), kKnown, Now(At(5), c.ticksAfterFive), kInterval);
    const auto rows = tracker.QueryRange(0, kEverything, Now(At(20)), kInterval);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].bucketStart, c.bucket);
    EXPECT_EQ(rows[0].bucketEnd, c.bucket + 300);
  }
}

struct ReaderCase {
  const char* name;
  bool completed;  // CollectCompletedRows(start) rather than QueryRange(start, end)
  std::int64_t start, end;
  std::vector<std::pair<std::int64_t, std::int64_t>> buckets;  // start, end of each row
};

// Buckets 12:00 and 12:05 read at 12:05:10: the running bucket ends at the
// current second.
TEST_F(CnnStatsTrackerTest, ReadersAtFiveMinutesTenSeconds) {
  Fold({WithBytes({}, 100, 1)}, Now(At(4, 30)));
  Fold({WithBytes({}, 200, 2)}, Now(At(5, 5)));
  const ReaderCase cases[] = {
      {"completed before 12:05", true, At(5), 0, {{At(0), At(5)}}},
      {"completed before 12:00", true, At(0), 0, {}},
      {"completed, every bucket", true, kEverything, 0, {{At(0), At(5)}, {At(5), At(5, 10)}}},
      {"range 12:00 to 12:10", false, At(0), At(10), {{At(0), At(5)}, {At(5), At(5, 10)}}},
      {"range from 12:05", false, At(5), At(10), {{At(5), At(5, 10)}}},
      {"range from now", false, At(5, 10), At(10), {}},
      {"range ending at 12:05", false, At(0), At(5), {{At(0), At(5)}}},
      {"empty range", false, At(10), At(10), {}},
      {"reversed range", false, At(10), At(0), {}},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CnnStatsRow> rows = c.completed
                                              ? tracker_.CollectCompletedRows(c.start, Now(At(5, 10)), kInterval)
                                              : tracker_.QueryRange(c.start, c.end, Now(At(5, 10)), kInterval);
    std::vector<std::pair<std::int64_t, std::int64_t>> buckets;
    for (const CnnStatsRow& row : rows) buckets.emplace_back(row.bucketStart, row.bucketEnd);
    EXPECT_EQ(buckets, c.buckets);
  }
  const std::vector<CnnStatsRow> rows = tracker_.CollectCompletedRows(kEverything, Now(At(5, 10)), kInterval);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].inboundBytes, 100u);
  EXPECT_EQ(rows[1].inboundBytes, 200u);
  EXPECT_EQ(rows[1].outboundBytes, 2u);
}

TEST_F(CnnStatsTrackerTest, ReadersWithoutAnIntervalReturnNothing) {
  Fold({WithBytes({})}, Now(At(1)));
  for (const std::int32_t interval : {0, -5}) {
    EXPECT_THAT(tracker_.CollectCompletedRows(kEverything, Now(At(6)), interval), ::testing::IsEmpty());
    EXPECT_THAT(tracker_.QueryRange(0, kEverything, Now(At(6)), interval), ::testing::IsEmpty());
  }
}

TEST_F(CnnStatsTrackerTest, PruneDropsOldBucketsAndFinishedConnections) {
  Fold({WithBytes({.flowId = 1}), WithBytes({.flowId = 2})}, Now(At(1)));
  Fold({WithBytes({.flowId = 1})}, Now(At(6)));  // flow 2 vanishes
  tracker_.Prune(At(5));
  // Flow 1 keeps its 12:05 bucket; flow 2 is closed and left without buckets.
  EXPECT_EQ(tracker_.ConnectionCount(), 1u);
  const CnnStatsRow row = OnlyRow(Now(At(7)));
  EXPECT_EQ(row.drvFlowId, 1u);
  EXPECT_EQ(row.bucketStart, At(5));
  // An open connection stays even without buckets.
  EXPECT_EQ(OpenAfterFullPrune(), 1u);
}

struct ClosingCase {
  const char* name;
  Bytes second;           // the snapshot at 12:02
  std::int64_t closeTime;  // of the row
  bool stillOpen;
};

Bytes WithField(Bytes bytes, std::size_t offset, std::uint32_t value) {
  testing::PutU32(bytes, offset, value);
  return bytes;
}

TEST_F(CnnStatsTrackerTest, HowAConnectionCloses) {
  const FlowSpec flow = WithBytes({.lastActivity = At(0, 50)});
  const Bytes listed = FlowSnapshot({flow});
  const ClosingCase cases[] = {
      {"vanished", FlowSnapshot({}), At(2), false},
      {"listed with the closed flag", FlowSnapshot({FlowSpec{.flags = testing::kClosedFlag, .lastActivity = At(1, 30)}}),
       At(1, 30), true},
      {"only a loopback flow left", FlowSnapshot({WithBytes({.flowId = 5, .flags = testing::kLoopbackFlag})}), At(2),
       false},
      {"header size not the byte count", WithField(listed, testing::kNodeTotalSize, listed.size() + 8), At(2), false},
      {"flows misaligned", WithField(listed, testing::kNodeFlowsOffset, 244), At(2), false},
      {"more flows than bytes", WithField(listed, testing::kNodeFlowCount, 2), At(2), false},
      {"header cut short", Bytes(listed.begin(), listed.begin() + 100), At(2), false},
  };
  for (const ClosingCase& c : cases) {
    SCOPED_TRACE(c.name);
    CnnStatsTracker tracker;
    tracker.Update(listed, kKnown, Now(At(1)), kInterval);
    tracker.Update(c.second, kKnown, Now(At(2), 4'000'000), kInterval);
    tracker.Update(c.second, kKnown, Now(At(3)), kInterval);  // a later miss keeps the first close time
    const auto rows = tracker.CollectCompletedRows(kEverything, Now(At(4)), kInterval);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].closeTime, c.closeTime);
    tracker.Prune(kEverything);
    EXPECT_EQ(tracker.ConnectionCount(), c.stillOpen ? 1u : 0u);
  }
}

TEST_F(CnnStatsTrackerTest, ReopenedConnectionKeepsItsCloseTime) {
  Fold({WithBytes({})}, Now(At(1)));
  Fold({}, Now(At(2)));
  Fold({WithBytes({}, 5, 5)}, Now(At(3)));
  const CnnStatsRow row = OnlyRow(Now(At(4)));
  EXPECT_EQ(row.closeTime, At(2));
  EXPECT_EQ(row.inboundBytes, 105u);
  EXPECT_EQ(OpenAfterFullPrune(), 1u);
}

TEST_F(CnnStatsTrackerTest, ByteSumsStickAtTheLargestValue) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  Fold({WithBytes({}, kMax - 1, 7)}, Now(At(1)));
  Fold({WithBytes({}, 5, kMax)}, Now(At(2)));
  Fold({WithBytes({}, 1, 1)}, Now(At(3)));
  const CnnStatsRow row = OnlyRow(Now(At(4)));
  EXPECT_EQ(row.inboundBytes, kMax);
  EXPECT_EQ(row.outboundBytes, kMax);
}

struct ReuseCase {
  const char* name;
  FlowSpec next;  // flow id 1 in the second snapshot
  std::size_t rows;
};

FlowSpec RemoteAt(FlowSpec flow, std::uint8_t lastByte) {
  flow.remote[3] = lastByte;
  return flow;
}

TEST_F(CnnStatsTrackerTest, ReusedFlowIdStartsAnotherConnection) {
  const FlowSpec first = WithBytes({.lastActivity = At(1, 5)}, 100, 10);
  const ReuseCase cases[] = {
      {"the same flow", WithBytes({}, 1, 1), 1},
      {"another remote address", RemoteAt(WithBytes({}, 1, 1), 2), 2},
      {"another application", WithBytes({.appId = 8}, 1, 1), 2},
      {"another remote port", WithBytes({.remotePort = 80}, 1, 1), 2},
      {"another local port", WithBytes({.localPort = 50001}, 1, 1), 2},
      {"another protocol", WithBytes({.protocol = 17}, 1, 1), 2},
      {"another kind", WithBytes({.kind = testing::kAcceptKind}, 1, 1), 2},
      {"another family", WithBytes({.ipVersion = 6}, 1, 1), 2},
  };
  for (const ReuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CnnStatsTracker tracker;
    tracker.Update(FlowSnapshot({first}), kKnown, Now(At(1, 10)), kInterval);
    tracker.Update(FlowSnapshot({c.next}), kKnown, Now(At(2)), kInterval);
    const auto rows = tracker.QueryRange(0, kEverything, Now(At(3)), kInterval);
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(tracker.ConnectionCount(), c.rows);
    if (c.rows == 1) {
      EXPECT_EQ(rows[0].inboundBytes, 101u);
      continue;
    }
    // The live connection first, then the retired one with its own fields.
    EXPECT_EQ(rows[0].inboundBytes, 1u);
    EXPECT_EQ(rows[0].closeTime, 0);
    EXPECT_EQ(rows[0].remoteAddr, c.next.remote);
    EXPECT_EQ(rows[1].inboundBytes, 100u);
    EXPECT_EQ(rows[1].outboundBytes, 10u);
    EXPECT_EQ(rows[1].appId, 70);
    EXPECT_EQ(rows[1].remoteAddr, first.remote);
    EXPECT_EQ(rows[1].closeTime, At(1, 5));
    EXPECT_EQ(rows[1].drvFlowId, 1u);
    // The retired one is closed: a full prune leaves the live one alone.
    tracker.Prune(kEverything);
    EXPECT_EQ(tracker.ConnectionCount(), 1u);
  }
}

TEST_F(CnnStatsTrackerTest, ReusedFlowIdWithoutBytesOnlyRetires) {
  Fold({WithBytes({})}, Now(At(1)));
  Fold({RemoteAt({}, 2)}, Now(At(2)));
  Fold({RemoteAt(WithBytes({}, 3, 3), 2)}, Now(At(3)));
  const std::vector<CnnStatsRow> rows = AllRows(Now(At(4)));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].inboundBytes, 3u);  // started by the first snapshot with bytes
  EXPECT_EQ(rows[1].inboundBytes, 100u);
}

TEST_F(CnnStatsTrackerTest, CloseAllAndIdentityPromotionReachRetiredConnections) {
  Fold({WithBytes({.lastActivity = At(0, 40)})}, Now(At(1)));
  Fold({RemoteAt(WithBytes({}), 2), WithBytes({.flowId = 2, .appId = 8})}, Now(At(2)));
  tracker_.SetAppIdentity(70, 7000);
  tracker_.CloseAll(Now(At(3)));
  const std::vector<CnnStatsRow> rows = AllRows(Now(At(4)));
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::int64_t> identitiesOfApp70;
  for (const CnnStatsRow& row : rows) {
    EXPECT_NE(row.closeTime, 0);
    if (row.appId == 70) identitiesOfApp70.push_back(row.appIdentityId);
    if (row.appId == 80) {
      EXPECT_EQ(row.appIdentityId, 800);
    }
  }
  EXPECT_THAT(identitiesOfApp70, ::testing::ElementsAre(7000, 7000));
  EXPECT_EQ(rows.back().closeTime, At(0, 40));  // the retired one
  EXPECT_EQ(OpenAfterFullPrune(), 0u);
}

TEST_F(CnnStatsTrackerTest, CloseAllGivesTheLastUpdateTime) {
  Fold({WithBytes({.lastActivity = At(1, 15)})}, Now(At(2)));
  tracker_.CloseAll(Now(At(9)));
  EXPECT_EQ(OnlyRow(Now(At(10))).closeTime, At(1, 15));
}

struct SidCase {
  const char* name;
  std::uint32_t length;
  Bytes sid;
  std::u16string text;
};

TEST_F(CnnStatsTrackerTest, UserSidText) {
  const Bytes localSystem = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const Bytes countTwo = {1, 2, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const SidCase cases[] = {
      {"12 bytes, one sub-authority", 12, localSystem, u"S-1-5-18"},
      {"12 bytes, two sub-authorities", 12, countTwo, u""},
      {"length past the field", 72, localSystem, u""},
      {"no SID", 0, {}, u""},
  };
  for (const SidCase& c : cases) {
    SCOPED_TRACE(c.name);
    CnnStatsTracker tracker;
    FlowSpec flow = WithBytes({.sidLength = c.length});
    flow.sid = c.sid;
    tracker.Update(FlowSnapshot({flow}), kKnown, Now(At(1)), kInterval);
    const auto rows = tracker.QueryRange(0, kEverything, Now(At(2)), kInterval);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].userSid, c.text);
  }
}

}  // namespace
}  // namespace quill
