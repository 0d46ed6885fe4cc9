// The pieces of the traffic statistics report: chart buckets in local
// time, the sums of connection rows, the choice of the listed applications,
// the "stats" object with the rows not stored yet, and the request's
// parameters with their fallbacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/scoped_time_zone.h"
#include "statistics/traffic_app_selection.h"
#include "statistics/traffic_buckets.h"
#include "statistics/traffic_stats_accumulator.h"
#include "statistics/traffic_stats_json.h"
#include "statistics/traffic_stats_query.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using std::chrono::year;

constexpr std::int64_t kUnitsPerSecond = 10'000'000;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Unix seconds of a UTC date and hour.
std::int64_t Utc(std::chrono::year_month_day date, int hour = 0, int minute = 0) {
  return std::int64_t{std::chrono::sys_days{date}.time_since_epoch().count()} * 86400 + hour * 3600 + minute * 60;
}

StatsPeriod Period(std::int64_t start, std::int64_t end, std::int64_t bucketSeconds, const char* mode = "fixed") {
  return StatsPeriod{"today", start, end, bucketSeconds, mode};
}

// --- chart buckets ---

struct BucketCase {
  const char* what;
  StatsPeriod period;
  std::int64_t time;
  std::vector<TrafficBucket> expected;
};

TEST(TrafficBucketsTest, ASampleLandsInItsFixedOrLocalCalendarBucketOrNowhere) {
  platform::ScopedTimeZone zone("Europe/Berlin");
  using std::chrono::April;
  using std::chrono::December;
  using std::chrono::March;
  const std::int64_t april10 = Utc(year{2026} / April / 10, 12, 20);  // 14:20 CEST
  constexpr std::int64_t kMinTime = std::numeric_limits<std::int64_t>::min();
  const BucketCase cases[] = {
      {"fixed buckets count from the period start", Period(1000, 20000, 3600), 1000 + 2 * 3600 + 5,
       {{1000 + 2 * 3600, 7, 9}}},
      {"the period start is the first bucket", Period(1000, 20000, 3600), 1000, {{1000, 7, 9}}},
      {"before the start", Period(1000, 20000, 3600), 999, {}},
      {"at the exclusive end", Period(1000, 20000, 3600), 20000, {}},
      {"month: local day 1, in CEST's offset", Period(0, april10 + 86400, 86400, "month"), april10,
       {{Utc(year{2026} / March / 31, 22), 7, 9}}},
      {"year: local January 1, in CET's offset", Period(0, april10 + 86400, 86400, "year"), april10,
       {{Utc(year{2025} / December / 31, 23), 7, 9}}},
      {"a period from the smallest time does not overflow", Period(kMinTime, 1000, 3600), 5, {{-1808, 7, 9}}},
  };
  for (const BucketCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TrafficBucket> buckets;
    AddToTrafficBuckets(buckets, c.period, c.time, 7, 9);
    EXPECT_EQ(buckets, c.expected);
  }
}

TEST(TrafficBucketsTest, SamplesOfOneBucketAddUpAndStickAtTheLargestValue) {
  const StatsPeriod period = Period(0, 10000, 100);
  std::vector<TrafficBucket> buckets;
  AddToTrafficBuckets(buckets, period, 150, kMax - 1, 1);
  AddToTrafficBuckets(buckets, period, 10, 1, 1);
  AddToTrafficBuckets(buckets, period, 199, 5, 2);
  AddToTrafficBuckets(buckets, period, 120, 0, 0);  // no bytes: no bucket either
  AddToTrafficBuckets(buckets, period, 50, 0, 0);
  EXPECT_THAT(buckets, ElementsAre(TrafficBucket{100, kMax, 3}, TrafficBucket{0, 1, 1}));
}

// --- connection rows ---

CnnStatsRow Row(std::int64_t identity, std::int64_t bucketStart, std::uint64_t in, std::uint64_t out,
                std::int32_t remotePort = 443) {
  CnnStatsRow row;
  row.appIdentityId = identity;
  row.appId = identity * 10;
  row.direction = 1;
  row.remotePort = remotePort;
  row.bucketStart = bucketStart;
  row.bucketEnd = bucketStart + 300;
  row.inboundBytes = in;
  row.outboundBytes = out;
  return row;
}

struct UsageSums {
  std::int64_t appIdentityId;
  std::uint64_t received;
  std::uint64_t sent;
  bool operator==(const UsageSums&) const = default;
};

std::vector<UsageSums> SumsOf(const std::vector<AppTrafficUsage>& apps) {
  std::vector<UsageSums> sums;
  for (const AppTrafficUsage& app : apps) sums.push_back({app.appIdentityId, app.receivedBytes, app.sentBytes});
  return sums;
}

TEST(TrafficStatsAccumulatorTest, ARowThatStartsBeforeThePeriodCountsInTheTotalsButInNoBucket) {
  TrafficStatsAccumulator accumulator(Period(3600, 7200, 600));
  accumulator.Add(ViewOf(Row(1, 3600 - 300, 10, 20)));  // starts before, ends inside
  accumulator.Add(ViewOf(Row(1, 3600, 1, 2)));
  accumulator.Add(ViewOf(Row(2, 4300, 100, 0)));
  accumulator.Add(ViewOf(Row(0, 3600, 5, 5)));  // no identity
  accumulator.Add(ViewOf(Row(3, 3600, 0, 0)));  // no bytes
  const TrafficStatsResult result = accumulator.TakeResult();
  EXPECT_EQ(result.rows, 3u);
  EXPECT_EQ(result.receivedBytes, 111u);
  EXPECT_EQ(result.sentBytes, 22u);
  EXPECT_THAT(result.buckets, ElementsAre(TrafficBucket{3600, 1, 2}, TrafficBucket{4200, 100, 0}));
  EXPECT_THAT(SumsOf(result.apps), UnorderedElementsAre(UsageSums{1, 11, 22}, UsageSums{2, 100, 0}));
}

TEST(TrafficStatsAccumulatorTest, TrackerRowsPassTheFilterAndTheResultIsHandedOverOnce) {
  TrafficStatsAccumulator accumulator(Period(0, 3600, 600));
  const std::vector<CnnStatsRow> rows = {Row(1, 0, 1, 1, 443), Row(2, 0, 2, 2, 80), Row(3, 0, kMax, kMax, 443),
                                         Row(3, 600, 4, 4, 443)};
  CnnIdentityFilter port443;
  port443.kind = CnnFilterKind::RemotePort;
  port443.remotePort = 443;
  accumulator.AddTrackerRows(rows, port443);
  TrafficStatsResult result = accumulator.TakeResult();
  EXPECT_EQ(result.rows, 3u);
  EXPECT_EQ(result.receivedBytes, kMax);
  EXPECT_THAT(SumsOf(result.apps), UnorderedElementsAre(UsageSums{1, 1, 1}, UsageSums{3, kMax, kMax}));

  accumulator.AddTrackerRows(rows, std::nullopt);
  result = accumulator.TakeResult();
  EXPECT_EQ(result.rows, 4u);
  EXPECT_EQ(result.apps.size(), 3u);
}

// --- which applications are listed ---

AppTrafficUsage Usage(std::int64_t identity, std::uint64_t received, std::uint64_t sent) {
  AppTrafficUsage usage;
  usage.appIdentityId = identity;
  usage.receivedBytes = received;
  usage.sentBytes = sent;
  return usage;
}

std::vector<std::int64_t> IdsOf(const std::vector<AppTrafficUsage>& apps) {
  std::vector<std::int64_t> ids;
  for (const AppTrafficUsage& app : apps) ids.push_back(app.appIdentityId);
  return ids;
}

TEST(TrafficAppSelectionTest, EachModeListsItsTopApplications) {
  // 1 receives most, 2 sends most, 3 has the largest total, 4 is small.
  const std::vector<AppTrafficUsage> apps = {Usage(4, 1, 1), Usage(1, 900, 0), Usage(2, 0, 800),
                                             Usage(3, 600, 600)};
  const struct {
    const char* mode;
    std::int64_t limit;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"dual", 1, {3, 1, 2}},  // top receiver, sender and total, by total
      {"dual", 2, {3, 1, 2}},
      {"dual", 4, {3, 1, 2, 4}},
      {"received", 2, {1, 3}},
      {"sent", 1, {2}},
      {"both", 2, {3, 1}},
      {"anything", 0, {3}},  // at least one; any other mode ranks by total
      {"both", -5, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.limit);
    EXPECT_EQ(IdsOf(SelectReportedApps(apps, c.mode, c.limit)), c.expected);
  }
}

TEST(TrafficAppSelectionTest, DualSelectsNeitherTheUnknownIdentityNorOneWithoutTheMetricsBytes) {
  const std::vector<AppTrafficUsage> apps = {Usage(0, 1000, 1000), Usage(5, 3, 0)};
  EXPECT_TRUE(SelectReportedApps(apps, "dual", 1).empty());  // identity 0 tops every metric
  EXPECT_EQ(IdsOf(SelectReportedApps(apps, "dual", 2)), std::vector<std::int64_t>({5}));
  std::vector<std::int64_t> selected;
  SelectTopAppIdentities(apps, "sent", 2, selected);
  EXPECT_TRUE(selected.empty());
}

// --- the "stats" object ---

class TrafficStatsJsonTest : public ::testing::Test {
 protected:
  static AppStatsRow Pending(std::int64_t identity, std::int64_t bucketStart, std::int32_t zone, std::uint64_t in,
                             std::uint64_t out) {
    return AppStatsRow{identity, bucketStart, zone, in, out};
  }

  const StatsPeriod period_ = Period(3600, 7200, 1800);
};

TEST_F(TrafficStatsJsonTest, APendingRowOfAnUnknownApplicationIsNamedFromTheDriversPath) {
  TrafficStatsSources sources;
  sources.totals = {100, 200};
  sources.buckets = {{3600, 100, 200}};
  sources.pending = {Pending(7, 5400, 1, 5, 6), Pending(7, 3600, 0, 1000, 1000),  // other zone
                     Pending(7, 7200, 1, 1000, 1000)};                           // after the period
  const AppLabelMap labels = {{7, u"C:\\Tools\\fetch\"er.exe"}};
  EXPECT_EQ(TrafficStatsToJson(1, period_, "both", 20, sources, labels, {}),
            R"({"receivedBytes":105,"sentBytes":206,"appCount":1,)"
            R"("buckets":[{"start":3600,"receivedBytes":100,"sentBytes":200},)"
            R"({"start":5400,"receivedBytes":5,"sentBytes":6}],)"
            R"("apps":[{"appId":7,"appIdentityId":7,"canonicalAppId":0,"identityKind":"","identityKey":"",)"
            R"("memberCount":1,"name":"fetch\"er.exe","path":"C:\\Tools\\fetch\"er.exe","displayName":"",)"
            R"("companyName":"","productName":"","description":"","iconToken":"default:unknown",)"
            R"("metadataStatus":"pending","metadataRevision":0,"iconRevision":0,"receivedBytes":5,"sentBytes":6}]})");
}

TEST_F(TrafficStatsJsonTest, PendingBytesJoinTheirApplicationWhoseMemberThenNamesIt) {
  TrafficStatsSources sources;
  sources.apps = {Usage(3, 10, 10), Usage(4, 1, 1)};
  sources.pending = {Pending(3, 3600, 0, 5, 5), Pending(4, 3600, 1, 1, 1)};
  AppMetadataRecord member;
  member.appId = 31;
  member.appIdentityId = 3;
  member.path = u"C:\\Apps\\browser.exe";
  member.productName = "Browser";
  member.iconToken = "icon:31";
  member.metadataStatus = "ready";
  const std::string json = TrafficStatsToJson(std::nullopt, period_, "both", 1, sources, {}, {{3, member}});
  EXPECT_THAT(json, ::testing::StartsWith(R"({"receivedBytes":6,"sentBytes":6,"appCount":2,)"));
  EXPECT_THAT(json, ::testing::HasSubstr(R"("apps":[{"appId":3,"appIdentityId":3,"canonicalAppId":31,)"));
  EXPECT_THAT(json, ::testing::HasSubstr(R"("name":"Browser","path":"C:\\Apps\\browser.exe",)"));
  EXPECT_THAT(json, ::testing::HasSubstr(R"("iconToken":"icon:31","metadataStatus":"ready",)"));
  EXPECT_THAT(json, ::testing::EndsWith(R"("receivedBytes":15,"sentBytes":15}]})"));
}

// --- the request's parameters ---

TEST(TrafficStatsQueryTest, ZoneAppModeAndAppLimitFallBackAsTabled) {
  const std::int64_t now = Utc(year{2026} / std::chrono::April / 10, 12) * kUnitsPerSecond;
  const struct {
    const char* request;
    const char* zoneText;
    std::optional<std::int32_t> zone;
    std::int64_t appLimit;
  } cases[] = {
      {"{}", "internet", 1, 20},
      {R"({"zone":"lan"})", "internet", 1, 20},
      {R"({"zones":"all"})", "all", std::nullopt, 20},
      {R"({"zones":"localNetwork","zone":"internet"})", "internet", 1, 20},
      {R"({"zone":"localNetwork","appLimit":0})", "localNetwork", 0, 1},
      {R"({"zone":3,"zones":"all","appLimit":-7})", "all", std::nullopt, 1},
      {R"({"appLimit":10000})", "internet", 1, 500},
      {R"({"appLimit":"5"})", "internet", 1, 20},
      {R"({"appLimit":99999999999999999999999})", "internet", 1, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const TrafficStatsQuery query = ParseTrafficStatsQuery(c.request, now);
    EXPECT_EQ(query.zoneText, c.zoneText);
    EXPECT_EQ(query.zone, c.zone);
    EXPECT_EQ(query.appLimit, c.appLimit);
    EXPECT_EQ(query.appMode, "both");
    EXPECT_FALSE(query.filter.has_value());
  }
  EXPECT_EQ(ParseTrafficStatsQuery(R"({"appMode":"dual"})", now).appMode, "dual");
  EXPECT_THROW(ParseTrafficStatsQuery(R"({"filter":{"appId":1,"protocol":6}})", now), std::invalid_argument);
}

TEST(TrafficStatsQueryTest, TheAllPeriodSpansTheStoredYearsAndAtLeastFiveBeforeTheLast) {
  platform::ScopedTimeZone zone("Europe/Berlin");
  const std::int64_t now = Utc(year{2026} / std::chrono::April / 10, 12) * kUnitsPerSecond;
  // Local midnight of January 1 is 23:00 UTC the day before.
  auto january1 = [](int y) { return Utc(year{y - 1} / std::chrono::December / 31, 23); };
  const struct {
    StatsYearRange years;
    int startYear;
    int endYear;
  } cases[] = {
      {{0, 0}, 2021, 2027},        // nothing stored: around this year
      {{2024, 2024}, 2019, 2025},  // two years ago only: ends January 1 after it
      {{2010, 2024}, 2010, 2025},
      {{2020, 2025}, 2020, 2026},
      {{0, 2023}, 2018, 2024},  // a first year below 1 is the last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.years.firstYear << ".." << c.years.lastYear);
    const StatsPeriod period = AllYearsPeriod(c.years, now);
    EXPECT_EQ(period.name, "all");
    EXPECT_EQ(period.start, january1(c.startYear));
    EXPECT_EQ(period.endExclusive, january1(c.endYear));
    EXPECT_EQ(period.bucketSeconds, 86400);
    EXPECT_EQ(period.bucketMode, "year");
  }
}

}  // namespace
}  // namespace quill
