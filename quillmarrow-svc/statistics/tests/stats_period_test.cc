// The named periods of the statistics requests in local time, and how a
// request's explicit bounds and bucket keys change them.
#include "statistics/stats_period.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/scoped_time_zone.h"

namespace quill {
namespace {

using std::chrono::April;
using std::chrono::December;
using std::chrono::March;

constexpr std::int64_t kUnitsPerSecond = 10'000'000;

// Unix seconds of a UTC date and hour.
std::int64_t Utc(std::chrono::year_month_day date, int hour, int minute = 0) {
  return std::int64_t{std::chrono::sys_days{date}.time_since_epoch().count()} * 86400 + hour * 3600 + minute * 60;
}

using std::chrono::year;
constexpr auto y2026 = year{2026};

// 2026-04-10 14:20 in Berlin (CEST, UTC+2), twelve days after summer time
// began, so that several periods reach back into winter time (UTC+1).
const std::int64_t kNow = Utc(y2026 / April / 10, 12, 20) * kUnitsPerSecond;

struct PeriodCase {
  const char* name;
  const char* resolvedName;
  std::int64_t start;
  std::int64_t endExclusive;
  std::int64_t bucketSeconds;
  const char* bucketMode;
};

TEST(StatsPeriodTest, EachNamedPeriodResolvesInLocalTime) {
  const std::int64_t midnight = Utc(y2026 / April / 9, 22);  // local midnight of April 10
  const PeriodCase cases[] = {
      {"today", "today", midnight, midnight + 86400, 3600, "fixed"},
      {"yesterday", "yesterday", midnight - 86400, midnight, 3600, "fixed"},
      // Twenty-nine days of seconds, not of local midnights.
      {"last30Days", "last30Days", midnight - 2505600, midnight + 86400, 86400, "fixed"},
      {"thisMonth", "thisMonth", Utc(y2026 / March / 31, 22), Utc(y2026 / April / 30, 22), 86400, "fixed"},
      {"last12Months", "last12Months", Utc(year{2025} / April / 30, 22), Utc(y2026 / April / 30, 22), 86400,
       "month"},
      // January 1 is winter time.
      {"all", "all", Utc(year{2020} / December / 31, 23), Utc(y2026 / December / 31, 23), 86400, "year"},
      // 15:00 local yesterday to 15:00 local today.
      {"last24Hours", "last24Hours", Utc(y2026 / April / 9, 13), Utc(y2026 / April / 10, 13), 3600, "fixed"},
      {"lastWeek", "last24Hours", Utc(y2026 / April / 9, 13), Utc(y2026 / April / 10, 13), 3600, "fixed"},
      {"", "last24Hours", Utc(y2026 / April / 9, 13), Utc(y2026 / April / 10, 13), 3600, "fixed"},
  };
  platform::ScopedTimeZone zone("Europe/Berlin");
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StatsPeriod period = ResolveStatsPeriod(c.name, kNow);
    EXPECT_EQ(period.name, c.resolvedName);
    EXPECT_EQ(period.start, c.start);
    EXPECT_EQ(period.endExclusive, c.endExclusive);
    EXPECT_EQ(period.bucketSeconds, c.bucketSeconds);
    EXPECT_EQ(period.bucketMode, c.bucketMode);
  }
}

struct RequestCase {
  const char* request;
  const char* name;
  std::int64_t start;
  std::int64_t endExclusive;
  std::int64_t bucketSeconds;
  const char* bucketMode;
};

TEST(StatsPeriodTest, ExplicitBoundsInOrderAndTheBucketKeysChangeTheNamedPeriod) {
  const std::int64_t midnight = Utc(y2026 / April / 9, 22);
  const std::int64_t monthStart = Utc(y2026 / March / 31, 22);
  const std::int64_t monthEnd = Utc(y2026 / April / 30, 22);
  const std::int64_t dayStart = Utc(y2026 / April / 9, 13);
  const std::int64_t dayEnd = Utc(y2026 / April / 10, 13);
  const RequestCase cases[] = {
      {"{}", "last24Hours", dayStart, dayEnd, 3600, "fixed"},
      {R"({"period":"today","periodStart":100,"periodEndExclusive":200})", "today", 100, 200, 3600, "fixed"},
      // Bounds out of order, equal or alone are ignored; the name stays.
      {R"({"period":"today","periodStart":200,"periodEndExclusive":100})", "today", midnight, midnight + 86400, 3600,
       "fixed"},
      {R"({"periodStart":200,"periodEndExclusive":100})", "last24Hours", dayStart, dayEnd, 3600, "fixed"},
      {R"({"period":"today","periodStart":100,"periodEndExclusive":100})", "today", midnight, midnight + 86400, 3600,
       "fixed"},
      {R"({"period":"today","periodStart":100})", "today", midnight, midnight + 86400, 3600, "fixed"},
      {R"({"period":"today","periodStart":"100","periodEndExclusive":200})", "today", midnight, midnight + 86400,
       3600, "fixed"},
      // Year and month buckets are days wide, whatever the period's own.
      {R"({"period":"thisMonth","bucketMode":"year"})", "thisMonth", monthStart, monthEnd, 86400, "year"},
      {R"({"period":"today","bucketMode":"month"})", "today", midnight, midnight + 86400, 86400, "month"},
      {R"({"period":"today","bucketSeconds":900,"bucketMode":"year"})", "today", midnight, midnight + 86400, 86400,
       "year"},
      // Any other mode is fixed and keeps the width.
      {R"({"period":"last12Months","bucketMode":"weekly"})", "last12Months", Utc(year{2025} / April / 30, 22),
       monthEnd, 86400, "fixed"},
      {R"({"period":"all","bucketMode":"Year"})", "all", Utc(year{2020} / December / 31, 23),
       Utc(y2026 / December / 31, 23), 86400, "fixed"},
      {R"({"period":"today","bucketSeconds":900})", "today", midnight, midnight + 86400, 900, "fixed"},
      {R"({"period":"today","bucketSeconds":0})", "today", midnight, midnight + 86400, 3600, "fixed"},
      {R"({"period":"today","bucketSeconds":-60})", "today", midnight, midnight + 86400, 3600, "fixed"},
  };
  platform::ScopedTimeZone zone("Europe/Berlin");
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.request);
    const StatsPeriod period = ParseStatsPeriod(c.request, kNow);
    EXPECT_EQ(period.name, c.name);
    EXPECT_EQ(period.start, c.start);
    EXPECT_EQ(period.endExclusive, c.endExclusive);
    EXPECT_EQ(period.bucketSeconds, c.bucketSeconds);
    EXPECT_EQ(period.bucketMode, c.bucketMode);
  }
}

}  // namespace
}  // namespace quill
