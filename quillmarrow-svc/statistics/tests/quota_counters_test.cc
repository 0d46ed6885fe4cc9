// The quota counters as the store keeps them: a zone's start-up load from
// the stored statistics of its local period, a manual zone's stored start,
// the identities' usage taken from their stored counters or rebuilt, a
// period change that fails in the database, and removed identities' usage.
#include "statistics/quota_counters.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "platform/error.h"
#include "statistics/tests/stats_store_fixture.h"

namespace quill {
namespace {

using testing::kDay;
using testing::kDayStart;
using testing::kJan10Noon;
using testing::Ticks;

constexpr std::int64_t kManualEnd = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kDailyQuota = 123456;

QuotaZoneSettings DailyQuota() {
  QuotaZoneSettings settings;
  settings.activeResetType = static_cast<std::int32_t>(QuotaResetType::Daily);
  settings.dailyQuotaBytes = kDailyQuota;
  return settings;
}

QuotaZoneSettings Manual() {
  QuotaZoneSettings settings;
  settings.activeResetType = static_cast<std::int32_t>(QuotaResetType::Manual);
  settings.manualQuotaBytes = 777;
  return settings;
}

class QuotaCountersTest : public testing::StatsStoreTest {
 protected:
  void SetUp() override {
    StatsStoreTest::SetUp();
    a_ = Register(u"C:\\Tools\\a.exe").appIdentityId;
    b_ = Register(u"C:\\Tools\\b.exe").appIdentityId;
  }

  void AddStats(std::int64_t identity, std::int64_t bucketStart, std::int32_t zone, std::uint64_t in,
                std::uint64_t out) {
    db_.AddAppStats({AppStatsRow{identity, bucketStart, zone, in, out}});
  }

  // The identity's usage of the zone after one more byte each way (loaded
  // entries are not dirty, so only an addition shows them).
  std::string UsageAfterOneByte(std::int64_t identity, std::uint32_t zone = 1) {
    quota_.Add(identity, zone, 1, 1);
    for (const AppQuotaCounter& counter : quota_.CollectDirty(0).identities) {
      if (counter.appIdentityId == identity && counter.zone == static_cast<std::int32_t>(zone)) {
        return std::to_string(counter.startTime) + "|" + std::to_string(counter.inboundBytes) + "|" +
               std::to_string(counter.outboundBytes);
      }
    }
    return "none";
  }

  // The identity's stored internet counters: "start|in|out".
  std::string StoredCounters(std::int64_t identity) {
    std::string row = Sql("SELECT internetQuotaStartTime, internetQuotaInboundBytes, internetQuotaOutboundBytes "
                          "FROM appIdentities WHERE id = " + std::to_string(identity) + ";");
    if (!row.empty() && row.back() == '\n') row.pop_back();
    return row;
  }

  QuotaCounters quota_;
  std::int64_t a_ = 0;
  std::int64_t b_ = 0;
};

TEST_F(QuotaCountersTest, DailyZoneStartsWithTheStoredStatisticsOfItsLocalDay) {
  AddStats(a_, kDayStart - 300, 1, 1000, 100);  // the day before
  AddStats(a_, kDayStart, 1, 7, 3);
  AddStats(b_, kJan10Noon - 300, 1, 4, 2);
  AddStats(a_, kDayStart, 0, 50, 50);            // the other zone
  AddStats(a_, kDayStart + kDay, 1, 9000, 900);  // the day after

  quota_.InitZone(1, DailyQuota(), Ticks(kJan10Noon), db_);

  const QuotaZoneState& zone = quota_.Zone(1);
  EXPECT_EQ(zone.resetType, 2u);
  EXPECT_EQ(zone.quotaBytes, kDailyQuota);
  EXPECT_EQ(zone.periodStart, kDayStart);
  EXPECT_EQ(zone.periodEnd, kDayStart + kDay);
  EXPECT_EQ(zone.inboundBytes, 11u);
  EXPECT_EQ(zone.outboundBytes, 5u);
  EXPECT_TRUE(zone.dirty);
}

TEST_F(QuotaCountersTest, ManualZoneKeepsItsStoredRowElseStartsNow) {
  struct Case {
    const char* name;
    std::optional<QuotaCounter> stored;
    std::int64_t start;
    std::uint64_t in, out;
    bool dirty;
  };
  const Case cases[] = {
      {"stored row of the zone", QuotaCounter{1, 1700000000, 77, 8, 1700000100}, 1700000000, 77, 8, false},
      {"stored row of the other zone only", QuotaCounter{0, 1700000000, 77, 8, 1700000100}, kJan10Noon, 0, 0, true},
      {"no stored row", std::nullopt, kJan10Noon, 0, 0, true},
  };
  // Never read for a manual zone, not even a bucket after its start (a
  // clock set back).
  AddStats(a_, kJan10Noon + 300, 1, 5, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM quotaCounters;");
    if (c.stored) db_.UpsertQuotaCounters({*c.stored});
    QuotaCounters quota;
    quota.InitZone(1, Manual(), Ticks(kJan10Noon, 4'000'000), db_);
    const QuotaZoneState& zone = quota.Zone(1);
    EXPECT_EQ(zone.resetType, 5u);
    EXPECT_EQ(zone.quotaBytes, 777u);
    EXPECT_EQ(zone.periodStart, c.start);
    EXPECT_EQ(zone.periodEnd, kManualEnd);
    EXPECT_EQ(zone.inboundBytes, c.in);
    EXPECT_EQ(zone.outboundBytes, c.out);
    EXPECT_EQ(zone.dirty, c.dirty);
  }
}

struct UsageCase {
  const char* name;
  std::int64_t storedStartOfA;  // b keeps its unused counters (start 0, no bytes)
  bool rebuild;
  bool manual;
  // Usage after one more byte, then the stored counters, as "start|in|out".
  std::string usageA, usageB, storedA, storedB;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class QuotaUsageLoadTest : public QuotaCountersTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(QuotaUsageLoadTest, TakesStoredCountersOfThePeriodElseRebuildsFromStatistics) {
  const UsageCase& c = GetParam();
  AddStats(a_, kDayStart, 1, 7, 3);
  AddStats(b_, kJan10Noon - 300, 1, 5, 5);
  AddStats(b_, kDayStart - 300, 1, 900, 900);  // the day before
  db_.UpdateAppQuotaCounters({AppQuotaCounter{a_, 1, c.storedStartOfA, 40, 4, kJan10Noon - 60}});
  quota_.InitZone(1, DailyQuota(), Ticks(kJan10Noon), db_);

  quota_.LoadAppQuotaUsage(1, c.rebuild, c.manual, Ticks(kJan10Noon), db_);

  EXPECT_EQ(StoredCounters(a_), c.storedA);
  EXPECT_EQ(StoredCounters(b_), c.storedB);
  EXPECT_EQ(UsageAfterOneByte(a_), c.usageA);
  EXPECT_EQ(UsageAfterOneByte(b_), c.usageB);
}

const std::string kStart = std::to_string(kDayStart);

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotaUsageLoadTest,
    ::testing::Values(
        UsageCase{"StoredOfThisPeriod", kDayStart, false, false, kStart + "|41|5", kStart + "|1|1",
                  kStart + "|40|4", "0|0|0"},
        UsageCase{"StoredOfAnotherPeriod", kDayStart - kDay, false, false, kStart + "|8|4", kStart + "|6|6",
                  kStart + "|7|3", kStart + "|5|5"},
        UsageCase{"RebuildAsked", kDayStart, true, false, kStart + "|8|4", kStart + "|6|6", kStart + "|7|3",
                  kStart + "|5|5"},
        UsageCase{"ManualStartsOver", kDayStart - kDay, false, true, kStart + "|1|1", kStart + "|1|1",
                  kStart + "|0|0", kStart + "|0|0"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(QuotaCountersTest, FailedPeriodChangeLeavesTheCountersInMemory) {
  AddStats(a_, kDayStart, 1, 7, 3);
  quota_.InitZone(1, DailyQuota(), Ticks(kJan10Noon), db_);
  quota_.LoadAppQuotaUsage(1, true, false, Ticks(kJan10Noon), db_);
  quota_.Add(a_, 1, 10, 1);
  const QuotaZoneState before = quota_.Zone(1);
  const std::int64_t tomorrow = kJan10Noon + kDay;
  ASSERT_TRUE(quota_.PeriodChanged(1, Ticks(tomorrow)));
  Sql("CREATE TRIGGER refuse BEFORE UPDATE ON appIdentities BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  EXPECT_THROW(quota_.StartNewPeriod(1, Ticks(tomorrow), db_), platform::HresultError);

  const QuotaZoneState& after = quota_.Zone(1);
  EXPECT_EQ(after.periodStart, before.periodStart);
  EXPECT_EQ(after.periodEnd, before.periodEnd);
  EXPECT_EQ(after.inboundBytes, 17u);
  EXPECT_EQ(after.outboundBytes, 4u);
  EXPECT_TRUE(after.dirty);
  EXPECT_EQ(UsageAfterOneByte(a_), kStart + "|18|5");

  Sql("DROP TRIGGER refuse;");
  quota_.StartNewPeriod(1, Ticks(tomorrow), db_);
  EXPECT_EQ(quota_.Zone(1).periodStart, kDayStart + kDay);
  EXPECT_EQ(quota_.Zone(1).inboundBytes, 0u);
  EXPECT_EQ(UsageAfterOneByte(a_), std::to_string(kDayStart + kDay) + "|1|1");
}

TEST_F(QuotaCountersTest, RemovedIdentitiesLoseTheirUsageInBothZonesAndTheOthersKeepTheirs) {
  for (std::int32_t zone : {0, 1}) {
    AddStats(a_, kDayStart, zone, 7, 3);
    AddStats(b_, kDayStart, zone, 5, 5);
    quota_.InitZone(zone, DailyQuota(), Ticks(kJan10Noon), db_);
    quota_.LoadAppQuotaUsage(zone, true, false, Ticks(kJan10Noon), db_);
  }
  quota_.Add(a_, 0, 10, 10);  // unwritten usage goes too

  const std::int64_t removed[] = {a_};
  quota_.RemoveIdentities(removed);

  for (const AppQuotaCounter& counter : quota_.CollectDirty(0).identities) EXPECT_NE(counter.appIdentityId, a_);
  EXPECT_EQ(quota_.Zone(0).inboundBytes, 22u);  // the zones keep the bytes
  EXPECT_EQ(quota_.Zone(1).inboundBytes, 12u);
  for (std::uint32_t zone : {0u, 1u}) {
    EXPECT_EQ(UsageAfterOneByte(a_, zone), kStart + "|1|1") << zone;
    EXPECT_EQ(UsageAfterOneByte(b_, zone), kStart + "|6|6") << zone;
  }
}

}  // namespace
}  // namespace quill
