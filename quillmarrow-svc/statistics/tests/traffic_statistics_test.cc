// Sweeps folded into the store: one pending row per identity, zone and
// bucket; sums that stick at 2^64 - 1; the bucket and quota period of the
// instant just before the sweep, shared with the connection rows; a quota
// period that ends between sweeps; connection rows written once their bucket
// is over; and database failures that lose nothing.
#include "statistics/traffic_statistics.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "database/tests/sqlite_cli.h"
#include "platform/error.h"
#include "statistics/tests/flow_snapshot.h"
#include "statistics/tests/largest_count.h"
#include "statistics/tests/stats_store_fixture.h"

namespace quill {
namespace {

using testing::AppSpec;
using testing::FlowSpec;
using testing::kDay;
using testing::kDayStart;
using testing::kInterval;
using testing::kJan10Noon;
using testing::kMax;
using testing::kMillisecond;
using testing::Ticks;

// The local midnight that starts 11 January (10 January 23:00 UTC).
constexpr std::int64_t kMidnight = kDayStart + kDay;

constexpr std::uint32_t kAppA = 7, kAppA2 = 8, kAppB = 9;  // driver ids; A and A2 share an identity

QuotaZoneSettings Daily() {
  QuotaZoneSettings settings;
  settings.activeResetType = static_cast<std::int32_t>(QuotaResetType::Daily);
  return settings;
}

std::string N(std::int64_t value) { return std::to_string(value); }

class TrafficStatisticsTest : public testing::StatsStoreTest {
 protected:
  void SetUp() override {
    StatsStoreTest::SetUp();
    const ObservedApp a = Register(u"C:\\Tools\\a.exe");
    const ObservedApp b = Register(u"C:\\Tools\\b.exe");
    a_ = a.appIdentityId;
    b_ = b.appIdentityId;
    known_ = {{kAppA, a.appId, a_, u"", u"C:\\Tools\\a.exe", u""},
              {kAppA2, a.appId, a_, u"", u"C:\\Tools\\a.exe", u""},
              {kAppB, b.appId, b_, u"", u"C:\\Tools\\b.exe", u""}};
  }

  // Both zones daily, loaded at `now` (Unix seconds) as at start-up.
  void StartZones(std::int64_t now) {
    for (std::uint32_t zone = 0; zone < QuotaCounters::kZoneCount; ++zone) {
      stats_.Quota().InitZone(zone, Daily(), Ticks(now), db_);
      stats_.Quota().LoadAppQuotaUsage(zone, false, false, Ticks(now), db_);
    }
  }

  std::size_t Sweep(std::int64_t now, const std::vector<AppSpec>& apps, std::int32_t interval = kInterval) {
    const testing::Bytes snapshot = testing::FlowSnapshot({}, apps);
    return stats_.AccumulateAppStats(snapshot, known_, now, interval, db_);
  }

  std::string AppStatsRows() {
    return Sql("SELECT bucketStart, appIdentityId, zone, inboundBytes, outboundBytes FROM appStats "
               "ORDER BY bucketStart, appIdentityId, zone;");
  }
  std::string ZoneRows() {
    return Sql("SELECT zone, startTime, inboundBytes, outboundBytes FROM quotaCounters ORDER BY zone;");
  }
  std::string IdentityRows() {
    return Sql("SELECT id, internetQuotaStartTime, internetQuotaInboundBytes, internetQuotaOutboundBytes "
               "FROM appIdentities WHERE id IN (" + N(a_) + ", " + N(b_) + ") ORDER BY id;");
  }
  std::string Row(std::int64_t bucket, std::int64_t identity, int zone, std::uint64_t in, std::uint64_t out) {
    return N(bucket) + "|" + N(identity) + "|" + N(zone) + "|" + std::to_string(in) + "|" + std::to_string(out) +
           "\n";
  }
  std::string Counters(std::int64_t first, std::int64_t start, std::uint64_t in, std::uint64_t out) {
    return N(first) + "|" + N(start) + "|" + std::to_string(in) + "|" + std::to_string(out) + "\n";
  }

  TrafficStatistics stats_;
  std::vector<DriverAppIdentity> known_;
  std::int64_t a_ = 0;
  std::int64_t b_ = 0;
};

TEST_F(TrafficStatisticsTest, DeltasOfOneIdentityZoneAndBucketMakeOnePendingRow) {
  StartZones(kJan10Noon);
  EXPECT_EQ(Sweep(Ticks(kJan10Noon + 60), {{kAppA, 5, 5, 10, 1}, {kAppA2, 0, 0, 20, 2}, {kAppB, 0, 0, 3, 3}}), 4u);
  Sweep(Ticks(kJan10Noon + 120), {{kAppA, 0, 0, 100, 10}});
  Sweep(Ticks(kJan10Noon + 301), {{kAppA, 0, 0, 1000, 100}});
  EXPECT_EQ(stats_.PendingAppRowCount(), 4u);

  stats_.SyncQuotaCounters(Ticks(kJan10Noon + 301), db_);

  EXPECT_EQ(stats_.PendingAppRowCount(), 0u);
  EXPECT_EQ(AppStatsRows(), Row(kJan10Noon, a_, 0, 5, 5) + Row(kJan10Noon, a_, 1, 130, 13) + Row(kJan10Noon, b_, 1, 3, 3) +
                                Row(kJan10Noon + 300, a_, 1, 1000, 100));
  EXPECT_EQ(ZoneRows(), Counters(0, kDayStart, 5, 5) + Counters(1, kDayStart, 1133, 116));
  EXPECT_EQ(IdentityRows(), Counters(a_, kDayStart, 1130, 113) + Counters(b_, kDayStart, 3, 3));
}

struct SaturationCase {
  const char* name;
  std::uint64_t first, second, sum;
};

void PrintTo(const SaturationCase& c, std::ostream* out) { *out << c.name; }

class SaturationTest : public TrafficStatisticsTest, public ::testing::WithParamInterface<SaturationCase> {};

TEST_P(SaturationTest, SumsStickAtTheLargestValue) {
  const SaturationCase& c = GetParam();
  StartZones(kJan10Noon);
  // Inbound adds first + second, outbound second + first.
  Sweep(Ticks(kJan10Noon + 60), {{kAppA, 0, 0, c.first, c.second}, {kAppA2, 0, 0, c.second, c.first}});

  EXPECT_EQ(stats_.Quota().Zone(1).inboundBytes, c.sum);
  EXPECT_EQ(stats_.Quota().Zone(1).outboundBytes, c.sum);
  const PendingQuotaCounters pending = stats_.Quota().CollectDirty(0);
  ASSERT_EQ(pending.identities.size(), 1u);
  EXPECT_EQ(pending.identities[0].inboundBytes, c.sum);
  EXPECT_EQ(pending.identities[0].outboundBytes, c.sum);
  stats_.SyncQuotaCounters(Ticks(kJan10Noon + 60), db_);
  const std::vector<AppIdentityUsage> stored = db_.GetAppStatsUsage(1, kJan10Noon, kJan10Noon + 300);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].inboundBytes, c.sum);
  EXPECT_EQ(stored[0].outboundBytes, c.sum);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaturationTest,
                         ::testing::Values(SaturationCase{"PastTheTop", kMax, 5, kMax},
                                           SaturationCase{"HalvesThatWrapToZero", 1ull << 63, 1ull << 63, kMax},
                                           SaturationCase{"ExactlyTheTop", kMax - 1, 1, kMax},
                                           SaturationCase{"JustBelowTheTop", kMax - 2, 1, kMax - 1}),
                         [](const ::testing::TestParamInfo<SaturationCase>& info) { return info.param.name; });

struct BucketCase {
  const char* name;
  std::int64_t now;  // system clock
  std::int32_t interval;
  std::int64_t bucket;
};

void PrintTo(const BucketCase& c, std::ostream* out) { *out << c.name; }

class SweepBucketTest : public TrafficStatisticsTest, public ::testing::WithParamInterface<BucketCase> {};

// The application and the connection rows of the same bytes land in the
// same bucket: the one holding the instant 1 ms before the sweep.
TEST_P(SweepBucketTest, AppAndConnectionRowsShareTheBucketBeforeTheSweep) {
  const BucketCase& c = GetParam();
  StartZones(kJan10Noon);
  FlowSpec flow;
  flow.appId = kAppA;
  flow.received = 100;
  flow.sent = 10;
  flow.flags = 1;  // internet
  flow.remote = {93, 184, 216, 34};
  const testing::Bytes snapshot = testing::FlowSnapshot({flow}, {{kAppA, 0, 0, 100, 10}});

  stats_.AccumulateAppStats(snapshot, known_, c.now, c.interval, db_);
  stats_.Tracker().Update(snapshot, known_, c.now, c.interval);
  stats_.SyncQuotaCounters(c.now, db_);
  EXPECT_EQ(stats_.FlushPendingCnnStats(c.now, c.interval, "test", db_), 1u);

  EXPECT_EQ(StatisticsBucketStart(c.now, c.interval), c.bucket);
  const std::string expected = N(c.bucket) + "|1|100|10\n";
  EXPECT_EQ(Sql("SELECT bucketStart, zone, inboundBytes, outboundBytes FROM appStats;"), expected);
  EXPECT_EQ(Sql("SELECT bucketStart, zone, inboundBytes, outboundBytes FROM cnnStats;"), expected);
}

constexpr std::int64_t kFive = kJan10Noon + 300;  // 12:05:00 UTC

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepBucketTest,
    ::testing::Values(BucketCase{"HalfAMillisecondAfterTheBoundary", Ticks(kFive, 5'000), 5, kJan10Noon},
                      BucketCase{"OneMillisecondAfterTheBoundary", Ticks(kFive, kMillisecond), 5, kFive},
                      BucketCase{"ThreeTenthsAfterTheBoundary", Ticks(kFive, 3'000'000), 5, kFive},
                      BucketCase{"JustBeforeTheBoundary", Ticks(kFive - 1, 9'999'999), 5, kJan10Noon},
                      BucketCase{"HourlyBucketRightAfterTheHour", Ticks(kJan10Noon + 3600, 1), 60, kJan10Noon},
                      BucketCase{"DailyBucketIsTheUtcDay", Ticks(kJan10Noon + 12 * 3600 - 60), 1440, kJan10Noon - 12 * 3600}),
    [](const ::testing::TestParamInfo<BucketCase>& info) { return info.param.name; });

// Clock readings at the ends of the range: evaluated at compile time, so an
// overflow on the way would fail the build.
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t kLongestInterval = std::numeric_limits<std::int32_t>::max();
static_assert(StatisticsBucketStart(kEarliest, 1) == -922337203740);
static_assert(StatisticsBucketStart(kLatest, 1) == 922337203680);
static_assert(StatisticsBucketStart(kEarliest, kLongestInterval) == -1030792150560);
static_assert(StatisticsBucketStart(kLatest, kLongestInterval) == 901943131740);

TEST_F(TrafficStatisticsTest, ConnectionRowsAreWrittenOnceTheirBucketIsOver) {
  FlowSpec flow;
  flow.appId = kAppA;
  flow.flags = 1;
  const auto fold = [&](std::int64_t now, std::uint64_t received) {
    flow.received = received;
    stats_.Tracker().Update(testing::FlowSnapshot({flow}), known_, now, kInterval);
  };
  const auto rows = [&] { return Sql("SELECT bucketStart, inboundBytes FROM cnnStats ORDER BY bucketStart;"); };
  fold(Ticks(kJan10Noon + 60), 100);
  fold(Ticks(kJan10Noon + 360), 200);

  EXPECT_EQ(stats_.SyncCnnStats(Ticks(kJan10Noon + 360), kInterval, db_), 1u);
  EXPECT_EQ(rows(), N(kJan10Noon) + "|100\n");
  EXPECT_EQ(stats_.SyncCnnStats(Ticks(kJan10Noon + 360), kInterval, db_), 0u);

  // Counted just before 12:10, so written by the sweep at 12:10 itself.
  fold(Ticks(kJan10Noon + 600, 5'000), 300);
  EXPECT_EQ(stats_.SyncCnnStats(Ticks(kJan10Noon + 600, 5'000), kInterval, db_), 1u);
  EXPECT_EQ(rows(), N(kJan10Noon) + "|100\n" + N(kJan10Noon + 300) + "|500\n");
}

TEST_F(TrafficStatisticsTest, QuotaPeriodEndingBetweenSweepsIsClosedByTheNextOne) {
  db_.AddAppStats({AppStatsRow{a_, kDayStart, 1, 1, 1}, AppStatsRow{b_, kMidnight, 1, 1000, 100}});
  StartZones(kJan10Noon);
  Sweep(Ticks(kMidnight - 1800), {{kAppA, 0, 0, 10, 1}});
  // Counted half a millisecond before midnight: still the old day.
  Sweep(Ticks(kMidnight, 5'000), {{kAppA, 0, 0, 20, 2}});
  EXPECT_EQ(stats_.Quota().Zone(1).periodStart, kDayStart);
  EXPECT_EQ(stats_.Quota().Zone(1).inboundBytes, 31u);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM quotaCounters;"), "0\n");

  Sweep(Ticks(kMidnight + 300), {{kAppA, 0, 0, 100, 10}, {kAppB, 0, 0, 5, 5}});

  // The old day's counters were written with its start before the zone moved.
  EXPECT_EQ(ZoneRows(), Counters(0, kDayStart, 0, 0) + Counters(1, kDayStart, 31, 4));
  EXPECT_EQ(AppStatsRows(), Row(kDayStart, a_, 1, 1, 1) + Row(kMidnight - 2100, a_, 1, 10, 1) +
                                Row(kMidnight - 300, a_, 1, 20, 2) + Row(kMidnight, b_, 1, 1000, 100));
  const QuotaZoneState& zone = stats_.Quota().Zone(1);
  EXPECT_EQ(zone.periodStart, kMidnight);
  EXPECT_EQ(zone.periodEnd, kMidnight + kDay);
  EXPECT_EQ(zone.inboundBytes, 1105u);
  EXPECT_EQ(zone.outboundBytes, 115u);

  stats_.SyncQuotaCounters(Ticks(kMidnight + 300), db_);
  EXPECT_EQ(ZoneRows(), Counters(0, kDayStart, 0, 0) + Counters(1, kMidnight, 1105, 115));
  EXPECT_EQ(IdentityRows(), Counters(a_, kMidnight, 100, 10) + Counters(b_, kMidnight, 1005, 105));
}

TEST_F(TrafficStatisticsTest, BusyDatabaseKeepsThePendingRowsAndCounters) {
  StartZones(kJan10Noon);
  Sweep(Ticks(kJan10Noon + 60), {{kAppA, 5, 5, 10, 1}, {kAppB, 0, 0, 3, 3}});
  {
    const testing::SqliteLockHolder lock(DbHostPath());
    EXPECT_THROW(stats_.SyncQuotaCounters(Ticks(kJan10Noon + 60), db_), platform::HresultError);
  }
  EXPECT_EQ(stats_.PendingAppRowCount(), 3u);
  EXPECT_TRUE(stats_.Quota().Zone(1).dirty);
  Sweep(Ticks(kJan10Noon + 120), {{kAppA, 0, 0, 100, 10}});
  Sweep(Ticks(kJan10Noon + 301), {{kAppA, 0, 0, 1000, 100}});

  stats_.SyncQuotaCounters(Ticks(kJan10Noon + 301), db_);

  EXPECT_EQ(AppStatsRows(), Row(kJan10Noon, a_, 0, 5, 5) + Row(kJan10Noon, a_, 1, 110, 11) + Row(kJan10Noon, b_, 1, 3, 3) +
                                Row(kJan10Noon + 300, a_, 1, 1000, 100));
  EXPECT_EQ(ZoneRows(), Counters(0, kDayStart, 5, 5) + Counters(1, kDayStart, 1113, 114));
  EXPECT_EQ(IdentityRows(), Counters(a_, kDayStart, 1110, 111) + Counters(b_, kDayStart, 3, 3));
}

TEST_F(TrafficStatisticsTest, FailedPeriodChangeIsRetriedByTheNextSweep) {
  StartZones(kJan10Noon);
  Sweep(Ticks(kMidnight - 1800), {{kAppA, 0, 0, 10, 1}});
  Sql("CREATE TRIGGER refuse BEFORE INSERT ON appStats BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  EXPECT_THROW(Sweep(Ticks(kMidnight + 300), {{kAppA, 0, 0, 100, 10}}), platform::HresultError);

  // The sweep's bytes were folded all the same; the zone did not move.
  EXPECT_EQ(stats_.PendingAppRowCount(), 2u);
  EXPECT_EQ(stats_.Quota().Zone(1).periodStart, kDayStart);
  Sql("DROP TRIGGER refuse;");

  Sweep(Ticks(kMidnight + 600), {{kAppA, 0, 0, 1000, 100}});
  stats_.SyncQuotaCounters(Ticks(kMidnight + 600), db_);

  EXPECT_EQ(AppStatsRows(), Row(kMidnight - 2100, a_, 1, 10, 1) + Row(kMidnight, a_, 1, 100, 10) +
                                Row(kMidnight + 300, a_, 1, 1000, 100));
  EXPECT_EQ(stats_.Quota().Zone(1).periodStart, kMidnight);
  EXPECT_EQ(ZoneRows(), Counters(0, kDayStart, 0, 0) + Counters(1, kMidnight, 1100, 110));
  EXPECT_EQ(IdentityRows(), Counters(a_, kMidnight, 1100, 110) + Counters(b_, kMidnight, 0, 0));
}

}  // namespace
}  // namespace quill
