// The traffic statistics store: bucket deltas that sum, fixed and calendar
// buckets (checked in two real time zones against values from python3's
// zoneinfo), quota counters, and the connection rows with their report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "database/tests/store_test_support.h"

namespace quill {

// Found by argument-dependent lookup from the matchers.
bool operator==(const AppStatsBucket& a, const AppStatsBucket& b) {
  return a.bucketStart == b.bucketStart && a.inboundBytes == b.inboundBytes && a.outboundBytes == b.outboundBytes;
}

void PrintTo(const AppStatsBucket& b, std::ostream* out) {
  *out << "{" << b.bucketStart << ", " << b.inboundBytes << ", " << b.outboundBytes << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ErrorOf;
using testing::ScopedTimeZone;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

class TrafficStatsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    app_ = Register(u"C:\\Tools\\tool.exe");
    id_ = app_.appIdentityId;
  }

  void Add(std::int64_t bucketStart, std::uint64_t in, std::uint64_t out, std::int32_t zone = 1,
           std::int64_t id = 0) {
    db_.AddAppStats({AppStatsRow{id == 0 ? id_ : id, bucketStart, zone, in, out}});
  }

  CnnStatsRow Connection(std::int64_t bucketStart, std::int64_t bucketEnd, std::int32_t zone = 1) {
    CnnStatsRow row;
    row.appIdentityId = id_;
    row.appId = app_.appId;
    row.drvFlowId = 77;
    row.userSid = u"S-1-5-21-9";
    row.zone = zone;
    row.addressFamily = 4;
    row.protocol = 6;
    row.localAddr = {192, 168, 1, 2};
    row.remoteAddr = {10, 0, 0, 9};
    row.localPort = 50000;
    row.remotePort = 443;
    row.createTime = bucketStart;
    row.updatedTime = bucketStart;
    row.bucketStart = bucketStart;
    row.bucketEnd = bucketEnd;
    row.inboundBytes = 10;
    row.outboundBytes = 20;
    return row;
  }

  // The bucket starts the report hands to its callback.
  std::vector<std::int64_t> Reported(std::optional<std::int32_t> zone, std::int64_t start, std::int64_t end) {
    std::vector<std::int64_t> starts;
    db_.ForEachCnnStatsReportRow(
        zone, start, end,
        [](const CnnStatsReportRow& row, void* context) {
          static_cast<std::vector<std::int64_t>*>(context)->push_back(row.bucketStart);
        },
        &starts);
    return starts;
  }

  ObservedApp app_;
  std::int64_t id_ = 0;
};

TEST_F(TrafficStatsTest, DeltasOfOneKeySumAndEmptyOrOwnerlessDeltasAreSkipped) {
  db_.AddAppStats({AppStatsRow{id_, 1000, 1, 5, 7}, AppStatsRow{id_, 1000, 1, 1, 1}, AppStatsRow{id_, 1000, 0, 2, 0},
                   AppStatsRow{0, 1000, 1, 9, 9}, AppStatsRow{-3, 1000, 1, 9, 9}, AppStatsRow{id_, 2000, 1, 0, 0}});
  Add(1000, 10, 10);
  EXPECT_EQ(Sql("SELECT bucketStart, zone, inboundBytes, outboundBytes FROM appStats ORDER BY zone;"),
            "1000|0|2|0\n1000|1|16|18\n");
  db_.AddAppStats({});
}

TEST_F(TrafficStatsTest, AFailedBatchLeavesTheTableAsItWas) {
  EXPECT_EQ(ErrorOf([&] {
              db_.AddAppStats({AppStatsRow{id_, 1000, 1, 5, 7}, AppStatsRow{9999, 1000, 1, 5, 7}});
            }),
            "Failed to update app stats row: FOREIGN KEY constraint failed");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM appStats;"), "0\n");
  Add(1000, 1, 1);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM appStats;"), "1\n");
}

TEST_F(TrafficStatsTest, FixedBucketsAlignToThePeriodStart) {
  const std::int64_t start = 1714559400;  // 2024-05-01 10:30 UTC
  Add(start - 60, 1000, 1000);            // before the period
  Add(start, 1, 0);
  Add(start + 1800, 2, 0);
  Add(start + 4500, 4, 1);
  Add(start + 9600, 8, 2);
  Add(start + 9600, 16, 4, 0);  // local network
  Add(start + 4 * kHour, 1000, 1000);  // at the end: outside
  const std::int64_t end = start + 4 * kHour;

  EXPECT_THAT(db_.GetAppStatsBuckets(1, start, end, kHour, "hour"),
              ElementsAre(AppStatsBucket{start, 3, 0}, AppStatsBucket{start + kHour, 4, 1},
                          AppStatsBucket{start + 2 * kHour, 8, 2}));
  EXPECT_THAT(db_.GetAppStatsBuckets(std::nullopt, start, end, kHour, "Month"),  // case matters: fixed
              ElementsAre(AppStatsBucket{start, 3, 0}, AppStatsBucket{start + kHour, 4, 1},
                          AppStatsBucket{start + 2 * kHour, 24, 6}));
  EXPECT_THAT(db_.GetAppStatsBuckets(0, start, end, 2 * kHour, ""),
              ElementsAre(AppStatsBucket{start + 2 * kHour, 16, 4}));
  for (const char* mode : {"hour", "month", "year"}) {
    SCOPED_TRACE(mode);
    EXPECT_THAT(db_.GetAppStatsBuckets(1, start, end, 0, mode), IsEmpty());
    EXPECT_THAT(db_.GetAppStatsBuckets(1, start, end, -kHour, mode), IsEmpty());
    EXPECT_THAT(db_.GetAppStatsBuckets(1, end, end, kHour, mode), IsEmpty());
  }
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_THROW(db_.GetAppStatsBuckets(1, kMin, kMax, kMax, "hour"), std::out_of_range);
  // The widest period that fits is exact.
  EXPECT_THAT(db_.GetAppStatsBuckets(1, -1, kMax - 1, kMax, "hour"), ElementsAre(AppStatsBucket{-1, 2015, 2003}));
  EXPECT_EQ(db_.GetAppStatsBuckets(1, kMin, kMax, 1, "month").size(), 1u);  // all in May 2024
}

TEST_F(TrafficStatsTest, CalendarBucketsFollowLocalMonthsAndYearsAcrossDaylightSaving) {
  // Around the 2024 changes of both zones, month ends and a year end; each
  // row's inbound bytes are its own bit.
  const std::int64_t times[] = {1710504000, 1711845000, 1711850400, 1711924200, 1729989000, 1730417400,
                                1710052200, 1710057600, 1711942200, 1730611800, 1730617200, 1704065400};
  for (std::size_t i = 0; i < std::size(times); ++i) Add(times[i], std::uint64_t{1} << i, 1);
  // Local midnights of the first day of each period, from zoneinfo.
  const struct {
    const char* zone;
    const char* unit;
    std::vector<AppStatsBucket> expected;
  } cases[] = {
      {"Europe/Berlin", "month",
       {{1704063600, 2048, 1}, {1709247600, 199, 5}, {1711922400, 264, 2}, {1727733600, 16, 1},
        {1730415600, 1568, 3}}},
      {"Europe/Berlin", "year", {{1704063600, 4095, 12}}},
      {"America/New_York", "month",
       {{1701406800, 2048, 1}, {1709269200, 463, 7}, {1727755200, 48, 2}, {1730433600, 1536, 2}}},
      {"America/New_York", "year", {{1672549200, 2048, 1}, {1704085200, 2047, 11}}},
  };
  platform::SystemClock zoneClock;
  platform::ScopedClockOverride useZone(zoneClock);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.unit);
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(db_.GetAppStatsBuckets(1, 1700000000, 1740000000, 1, c.unit), c.expected);
  }
}

TEST_F(TrafficStatsTest, YearRangeIsLocalAndZeroWithoutStatistics) {
  EXPECT_EQ(db_.GetAppStatsYearRange().firstYear, 0);
  EXPECT_EQ(db_.GetAppStatsYearRange().lastYear, 0);
  Add(1704065400, 1, 1);  // 2023-12-31 23:30 UTC
  Add(1735689000, 1, 1);  // 2024-12-31 23:50 UTC
  Add(1720000000, 1, 1);
  EXPECT_EQ(db_.GetAppStatsYearRange().firstYear, 2023);
  EXPECT_EQ(db_.GetAppStatsYearRange().lastYear, 2024);
  clock_.SetLocalOffsetSeconds(kHour);
  EXPECT_EQ(db_.GetAppStatsYearRange().firstYear, 2024);
  EXPECT_EQ(db_.GetAppStatsYearRange().lastYear, 2025);
}

TEST_F(TrafficStatsTest, TotalsAndPerIdentityUsageCoverThePeriodAndZone) {
  const std::int64_t other = NewIdentity(u"C:\\other.exe");
  Add(100, 1, 2, 1);
  Add(150, 4, 8, 0);
  Add(150, 16, 32, 1, other);
  Add(200, 64, 128, 1);  // at the end: outside
  const TrafficTotals internet = db_.GetAppStatsZoneUsage(1, 100, 200);
  EXPECT_EQ(internet.inboundBytes, 17u);
  EXPECT_EQ(internet.outboundBytes, 34u);
  const TrafficTotals all = db_.GetAppStatsZoneUsage(std::nullopt, 100, 200);
  EXPECT_EQ(all.inboundBytes, 21u);
  EXPECT_EQ(all.outboundBytes, 42u);
  EXPECT_EQ(db_.GetAppStatsZoneUsage(1, 300, 400).inboundBytes, 0u);
  EXPECT_EQ(db_.GetAppStatsZoneUsage(1, 200, 100).inboundBytes, 0u);

  std::vector<std::pair<std::int64_t, std::uint64_t>> usage;
  for (const AppIdentityUsage& u : db_.GetAppStatsUsage(1, 100, 200)) {
    usage.emplace_back(u.appIdentityId, u.inboundBytes);
  }
  std::sort(usage.begin(), usage.end());
  EXPECT_THAT(usage, ElementsAre(std::pair<std::int64_t, std::uint64_t>{id_, 1},
                                 std::pair<std::int64_t, std::uint64_t>{other, 16}));
  EXPECT_THAT(db_.GetAppStatsUsage(1, 200, 200), IsEmpty());
}

TEST_F(TrafficStatsTest, UsageRowsCarryTheRepresentativeApplication) {
  const ObservedApp newer = Register(u"C:\\Tools\\tool-new.exe");
  const ObservedApp older = Register(u"C:\\Tools\\tool-old.exe");
  // Both under one identity; only the older one's executable exists.
  Sql("UPDATE apps SET appIdentityId = " + std::to_string(id_) + ", updatedTime = 10 WHERE id = " +
      std::to_string(older.appId) + "; UPDATE apps SET appIdentityId = " + std::to_string(id_) +
      ", updatedTime = 20 WHERE id = " + std::to_string(newer.appId) +
      "; UPDATE appMetadata SET executableExists = 1, displayName = 'Old Tool' WHERE appId = " +
      std::to_string(older.appId) + ";");
  Sql("INSERT INTO appIdentities(id, identityKind, identityKey, memberCount, createdTime, updatedTime) "
      "VALUES(500, 'path', 'sid:|path:gone', 0, 1, 1);");
  Add(100, 1, 2, 1);
  Add(100, 4, 8, 0);
  Add(100, 16, 32, 1, 500);

  std::vector<AppStatsUsageRow> rows = db_.GetAppStatsUsageRows(std::nullopt, 100, 101);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.appIdentityId < b.appIdentityId; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].appIdentityId, id_);
  EXPECT_EQ(rows[0].inboundBytes, 5u);
  EXPECT_EQ(rows[0].app.appId, older.appId);
  EXPECT_EQ(rows[0].app.appIdentityId, id_);
  EXPECT_EQ(rows[0].app.displayName, "Old Tool");
  EXPECT_EQ(rows[0].app.path, u"C:\\Tools\\tool-old.exe");
  EXPECT_TRUE(rows[0].app.executableExists);
  EXPECT_EQ(rows[0].app.identityKind, "path");

  const AppMetadataRecord& none = rows[1].app;  // an identity without applications
  EXPECT_EQ(none.appId, 0);
  EXPECT_EQ(none.appIdentityId, 500);
  EXPECT_EQ(none.identityKey, "sid:|path:gone");
  EXPECT_EQ(none.memberCount, 0);
  EXPECT_EQ(none.path, u"");
  EXPECT_EQ(none.iconToken, "default:unknown");
  EXPECT_EQ(none.metadataStatus, "pending");
  EXPECT_EQ(none.signatureStatus, "notChecked");

  ASSERT_EQ(db_.GetAppStatsUsageRows(0, 100, 101).size(), 1u);
  EXPECT_EQ(db_.GetAppStatsUsageRows(0, 100, 101)[0].inboundBytes, 4u);
}

TEST_F(TrafficStatsTest, QuotaCountersOfTheMachineAndOfIdentities) {
  EXPECT_FALSE(db_.GetQuotaCounter(1).has_value());
  db_.UpsertQuotaCounters({QuotaCounter{1, 100, 5, 6, 110}, QuotaCounter{0, 200, 7, 8, 210}});
  db_.UpsertQuotaCounters({QuotaCounter{1, 300, 9, 10, 310}});
  const auto internet = db_.GetQuotaCounter(1);
  ASSERT_TRUE(internet.has_value());
  EXPECT_EQ(internet->startTime, 300);
  EXPECT_EQ(internet->inboundBytes, 9u);
  EXPECT_EQ(internet->outboundBytes, 10u);
  EXPECT_EQ(internet->updatedTime, 310);
  EXPECT_EQ(db_.GetQuotaCounter(0)->inboundBytes, 7u);

  db_.UpdateAppQuotaCounters({AppQuotaCounter{id_, 0, 1000, 11, 12, 1001}, AppQuotaCounter{id_, 1, 2000, 21, 22, 2001},
                              AppQuotaCounter{0, 1, 1, 1, 1, 1}});
  for (const std::int32_t zone : {0, 2}) {  // every code but 1 is the local network
    const std::vector<AppQuotaCounter> local = db_.GetAppQuotaCounters(zone);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].zone, zone);
    EXPECT_EQ(local[0].startTime, 1000);
    EXPECT_EQ(local[0].inboundBytes, 11u);
    EXPECT_EQ(local[0].updatedTime, 2001);  // the identity's one updatedTime
  }
  EXPECT_EQ(db_.GetAppQuotaCounters(1)[0].outboundBytes, 22u);

  db_.ResetAppQuotaCounters(1, 5000);
  const AppQuotaCounter reset = db_.GetAppQuotaCounters(1)[0];
  EXPECT_EQ(reset.startTime, 5000);
  EXPECT_EQ(reset.inboundBytes, 0u);
  EXPECT_EQ(reset.outboundBytes, 0u);
  EXPECT_EQ(reset.updatedTime, kNow);
  EXPECT_EQ(db_.GetAppQuotaCounters(0)[0].inboundBytes, 11u);
}

TEST_F(TrafficStatsTest, ConnectionRowsAreStoredAsTheirFamilyAndSkippedWhenIncomplete) {
  CnnStatsRow v6 = Connection(100, 160);
  v6.addressFamily = 6;
  v6.remoteAddr = {0x20, 0x01, 0x0d, 0xb8};
  v6.remoteAddr[15] = 1;
  v6.closeTime = 150;
  v6.userSid.clear();
  CnnStatsRow noApp = Connection(100, 160);
  noApp.appId = 0;
  db_.InsertCnnStats({Connection(100, 160), v6, noApp, Connection(160, 160)});
  EXPECT_EQ(Sql("SELECT length(localAddr), hex(remoteAddr), closeTime IS NULL, quote(userSid), drvFlowId "
                "FROM cnnStats ORDER BY id;"),
            "4|0A000009|1|'S-1-5-21-9'|77\n16|20010DB8000000000000000000000001|0|''|77\n");
  EXPECT_THAT(db_.GetCnnUserSids(), ElementsAre(u"S-1-5-21-9"));
}

TEST_F(TrafficStatsTest, TheReportCoversOverlappingBucketsFromOneDayBeforeToTheEnd) {
  const std::int64_t p = 1714600000;
  db_.InsertCnnStats({
      Connection(p - 23 * kHour, p + 60),      // overlaps: reported
      Connection(p - kHour, p),                // ends at the start: not
      Connection(p - 25 * kHour, p + 60),      // more than a day before: not
      Connection(p + 3599, p + 3660),          // last second: reported
      Connection(p + 3600, p + 3700),          // at the end: not
      Connection(p + 10, p + 70, 0),           // local network
      Connection(p - kDay, p + 1),             // exactly a day before: reported
  });
  EXPECT_THAT(Reported(std::nullopt, p, p + 3600), ElementsAre(p - kDay, p - 23 * kHour, p + 10, p + 3599));
  EXPECT_THAT(Reported(1, p, p + 3600), ElementsAre(p - kDay, p - 23 * kHour, p + 3599));
  EXPECT_THAT(Reported(1, p, p), IsEmpty());
  EXPECT_EQ(db_.ForEachCnnStatsReportRow(std::nullopt, p, p + 3600, nullptr, nullptr).rowCount, 4);
  EXPECT_EQ(db_.ForEachCnnStatsReportRow(std::nullopt, p + 1, p, nullptr, nullptr).rowCount, 0);
  // The lookback below the smallest start saturates instead of overflowing.
  EXPECT_EQ(db_.ForEachCnnStatsReportRow(std::nullopt, std::numeric_limits<std::int64_t>::min(), p + 3600, nullptr,
                                         nullptr)
                .rowCount,
            6);
}

TEST_F(TrafficStatsTest, TheReportReadsNullsAsEmptyAndHandsTheRowOver) {
  db_.InsertCnnStats({Connection(1000, 1060)});
  Sql("UPDATE cnnStats SET drvFlowId = NULL, userSid = NULL;");
  db_.InsertCnnStats({Connection(1001, 1060)});
  struct Seen {
    std::vector<std::uint64_t> flows;
    std::vector<std::u16string> sids;
    std::vector<int> remoteLast;
  } seen;
  const CnnReportScanTiming timing = db_.ForEachCnnStatsReportRow(
      std::nullopt, 1000, 1060,
      [](const CnnStatsReportRow& row, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->flows.push_back(row.drvFlowId);
        s->sids.emplace_back(row.userSid);
        s->remoteLast.push_back(row.remoteAddr[3]);
        EXPECT_EQ(row.remotePort, 443);
        EXPECT_EQ(row.outboundBytes, 20u);
      },
      &seen);
  EXPECT_EQ(timing.rowCount, 2);
  EXPECT_GE(timing.totalMilliseconds, timing.callbackMilliseconds);
  EXPECT_THAT(seen.flows, ElementsAre(0u, 77u));
  EXPECT_THAT(seen.sids, ElementsAre(u"", u"S-1-5-21-9"));
  EXPECT_THAT(seen.remoteLast, ElementsAre(9, 9));
}

TEST_F(TrafficStatsTest, ACallbackExceptionEndsTheScanAndReleasesTheDatabase) {
  db_.InsertCnnStats({Connection(1000, 1060), Connection(1001, 1060)});
  int calls = 0;
  EXPECT_THROW(db_.ForEachCnnStatsReportRow(
                   std::nullopt, 1000, 1060,
                   [](const CnnStatsReportRow&, void* context) {
                     ++*static_cast<int*>(context);
                     throw std::runtime_error("report full");
                   },
                   &calls),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(db_.GetCnnUserSids(), ElementsAre(u"S-1-5-21-9"));  // the lock was released
  db_.InsertCnnStats({Connection(1002, 1060)});                   // and no statement holds the file
  EXPECT_EQ(db_.ForEachCnnStatsReportRow(std::nullopt, 1000, 1060, nullptr, nullptr).rowCount, 3);
}

TEST_F(TrafficStatsTest, UserSidsAreDistinctNonEmptyAndAscending) {
  CnnStatsRow b = Connection(1, 2);
  b.userSid = u"S-1-5-21-2";
  CnnStatsRow a = Connection(1, 2);
  a.userSid = u"S-1-5-21-1";
  CnnStatsRow none = Connection(1, 2);
  none.userSid.clear();
  db_.InsertCnnStats({b, a, b, none});
  Sql("UPDATE cnnStats SET userSid = NULL WHERE userSid = '';");
  EXPECT_THAT(db_.GetCnnUserSids(), ElementsAre(u"S-1-5-21-1", u"S-1-5-21-2"));
}

TEST_F(TrafficStatsTest, AClosedDatabaseAnswersEmpty) {
  db_.Close();
  db_.AddAppStats({AppStatsRow{id_, 1, 1, 1, 1}});
  db_.UpsertQuotaCounters({QuotaCounter{1, 1, 1, 1, 1}});
  db_.UpdateAppQuotaCounters({AppQuotaCounter{id_, 1, 1, 1, 1, 1}});
  db_.ResetAppQuotaCounters(1, 1);
  db_.InsertCnnStats({Connection(1, 2)});
  EXPECT_FALSE(db_.GetQuotaCounter(1).has_value());
  EXPECT_THAT(db_.GetAppQuotaCounters(1), IsEmpty());
  EXPECT_EQ(db_.GetAppStatsYearRange().firstYear, 0);
  EXPECT_EQ(db_.GetAppStatsZoneUsage(std::nullopt, 0, 10).inboundBytes, 0u);
  EXPECT_THAT(db_.GetAppStatsBuckets(std::nullopt, 0, 10, 1, "month"), IsEmpty());
  EXPECT_THAT(db_.GetAppStatsUsage(1, 0, 10), IsEmpty());
  EXPECT_THAT(db_.GetAppStatsUsageRows(std::nullopt, 0, 10), IsEmpty());
  EXPECT_EQ(db_.ForEachCnnStatsReportRow(std::nullopt, 0, 10, nullptr, nullptr).rowCount, 0);
  EXPECT_THAT(db_.GetCnnUserSids(), IsEmpty());
  db_.Open();
  EXPECT_EQ(Sql("SELECT (SELECT COUNT(*) FROM appStats) + (SELECT COUNT(*) FROM quotaCounters) + "
                "(SELECT COUNT(*) FROM cnnStats);"),
            "0\n");
}

}  // namespace
}  // namespace quill
