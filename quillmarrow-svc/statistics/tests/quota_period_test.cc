#include "statistics/quota_period.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/python_oracle.h"
#include "platform/scoped_time_zone.h"

namespace quill {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kManualEnd = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLowestValue = std::numeric_limits<std::int64_t>::min();
constexpr const char* kOracle = "quillmarrow-svc/statistics/tests/quota_period_oracle.py";

std::int64_t Ticks(std::int64_t unixSeconds) { return unixSeconds * kTicksPerSecond; }

struct Query {
  std::uint32_t type;
  std::int64_t value;
  std::int64_t currentStart;
};

LocalPeriod Bounds(std::int64_t unixSeconds, const Query& query) {
  return QuotaPeriodBounds(Ticks(unixSeconds), query.type, query.value, query.currentStart);
}

std::string Text(const LocalPeriod& period) { return std::to_string(period.start) + " " + std::to_string(period.end); }

struct NamedCase {
  const char* name;
  std::int64_t time;
  Query query;
  std::int64_t start;
  std::int64_t end;
};

// Berlin, 2026 unless named otherwise; times are local.
TEST(QuotaPeriod, NamedCasesInBerlin) {
  platform::ScopedTimeZone timeZone("Europe/Berlin");
  const NamedCase cases[] = {
      {"hourly at 15 Apr 10:30", 1776241800, {1, 0, 0}, 1776240000, 1776243600},
      {"daily at 15 Apr 10:30", 1776241800, {2, 0, 0}, 1776204000, 1776290400},
      {"daily on the 25-hour 25 Oct", 1792926000, {2, 0, 0}, 1792879200, 1792969200},
      {"weekly Monday on Wednesday 15 Apr 10:00", 1776240000, {3, 1, 0}, 1776031200, 1776636000},
      {"weekly Monday on Monday 13 Apr 10:00", 1776067200, {3, 1, 0}, 1776031200, 1776636000},
      {"weekly Monday at Monday 13 Apr 00:00", 1776031200, {3, 1, 0}, 1776031200, 1776636000},
      {"weekly Monday on Sunday 19 Apr 23:59:59", 1776635999, {3, 1, 0}, 1776031200, 1776636000},
      {"weekly Monday at Monday 20 Apr 00:00", 1776636000, {3, 1, 0}, 1776636000, 1777240800},
      {"weekday 0 is Monday", 1776240000, {3, 0, 0}, 1776031200, 1776636000},
      {"weekday INT64_MIN is Monday", 1776240000, {3, kLowestValue, 0}, 1776031200, 1776636000},
      {"weekday 9 is Sunday", 1776240000, {3, 9, 0}, 1775944800, 1776549600},
      {"weekday 2^32 + 1 is Sunday", 1776240000, {3, (std::int64_t{1} << 32) + 1, 0}, 1775944800, 1776549600},
      {"monthly 31 on 15 Apr: 31 Mar to 30 Apr", 1776247200, {4, 31, 0}, 1774908000, 1777500000},
      {"monthly 31 on 30 Apr: 30 Apr to 31 May", 1777532400, {4, 31, 0}, 1777500000, 1780178400},
      {"monthly 30 on 10 Feb 2028: 30 Jan to 29 Feb", 1833793200, {4, 30, 0}, 1832799600, 1835391600},
      {"monthly 15 on 14 May: 15 Apr to 15 May", 1778752800, {4, 15, 0}, 1776204000, 1778796000},
      {"monthly 0 is day 1", 1776247200, {4, 0, 0}, 1774994400, 1777586400},
      {"monthly 2^32 + 5 is day 31", 1776247200, {4, (std::int64_t{1} << 32) + 5, 0}, 1774908000, 1777500000},
      {"unknown type 0 is a calendar month", 1776247200, {0, 15, 0}, 1774994400, 1777586400},
      {"unknown type 6 is a calendar month", 1776247200, {6, 3, 0}, 1774994400, 1777586400},
      {"manual without a start starts now", 1776247200, {5, 0, 0}, 1776247200, kManualEnd},
      {"manual with a negative start starts now", 1776247200, {5, 0, -5}, 1776247200, kManualEnd},
      {"manual keeps its start", 1776247200, {5, 0, 1700000000}, 1700000000, kManualEnd},
  };
  for (const NamedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalPeriod period = Bounds(c.time, c.query);
    EXPECT_EQ(period.start, c.start);
    EXPECT_EQ(period.end, c.end);
  }
}

struct Zone {
  const char* name;
  std::int64_t changes[2];  // the daylight-saving changes of 2026, Unix seconds
};

// Santiago changes its clocks at local midnight: one midnight is skipped and
// one hour before another is repeated.
const Zone kZones[] = {
    {"Europe/Berlin", {1774746000, 1792890000}},
    {"America/New_York", {1772953200, 1793512800}},
    {"America/Santiago", {1775358000, 1788667200}},
};

const Query kQueries[] = {
    {1, 0, 0},  {2, 0, 0},  {3, 0, 0},  {3, 1, 0},  {3, 4, 0}, {3, 7, 0},          {3, 9, 0}, {4, 1, 0},
    {4, 15, 0}, {4, 29, 0}, {4, 30, 0}, {4, 31, 0}, {5, 0, 0}, {5, 0, 1600000000}, {0, 0, 0}, {6, 3, 0},
};

std::vector<std::int64_t> SweepInstants(const Zone& zone) {
  std::vector<std::int64_t> instants;
  // 2024 (a leap year) to 2027 every 4 days 7 h 13 min, so every weekday,
  // day of the month and local hour comes up.
  for (std::int64_t t = 1704067230; t < 1830297600; t += 4 * 86400 + 7 * 3600 + 13 * 60) instants.push_back(t);
  // Every hour of the two weeks around each change, 7 s later each hour.
  for (const std::int64_t change : zone.changes) {
    for (std::int64_t t = change - 7 * 86400; t <= change + 7 * 86400; t += 3600 + 7) instants.push_back(t);
  }
  return instants;
}

// The command line of one oracle run has to stay well below the kernel's
// limit on one argument string.
constexpr std::size_t kOracleBatch = 1500;

std::vector<std::string> AskOracle(const std::vector<std::string>& args) {
  std::vector<std::string> answers;
  for (std::size_t first = 0; first < args.size(); first += kOracleBatch) {
    const std::vector<std::string> batch(args.begin() + first,
                                         args.begin() + std::min(args.size(), first + kOracleBatch));
    const std::vector<std::string> lines = platform::AskPythonOracle(kOracle, batch);
    if (lines.size() != batch.size()) return {};
    answers.insert(answers.end(), lines.begin(), lines.end());
  }
  return answers;
}

TEST(QuotaPeriod, PeriodsMatchZoneinfo) {
  for (const Zone& zone : kZones) {
    SCOPED_TRACE(zone.name);
    std::vector<std::string> args;
    std::vector<std::pair<std::int64_t, Query>> inputs;
    for (const std::int64_t t : SweepInstants(zone)) {
      for (const Query& query : kQueries) {
        inputs.emplace_back(t, query);
        args.push_back(std::string(zone.name) + "," + std::to_string(query.type) + "," + std::to_string(t) + "," +
                       std::to_string(query.value) + "," + std::to_string(query.currentStart));
      }
    }
    const std::vector<std::string> expected = AskOracle(args);
    ASSERT_EQ(expected.size(), args.size());
    platform::ScopedTimeZone timeZone(zone.name);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(args[i]);
      EXPECT_EQ(Text(Bounds(inputs[i].first, inputs[i].second)), expected[i]);
    }
  }
}

// A day or week that holds a daylight-saving change is one period from local
// midnight to local midnight: computed at any time inside it, the bounds stay
// the same, so the statistics worker sees no period change in mid-period.
TEST(QuotaPeriod, DaysAndWeeksWithADaylightSavingChangeKeepTheirBounds) {
  const Query queries[] = {{2, 0, 0}, {3, 1, 0}, {3, 2, 0}, {3, 3, 0}, {3, 4, 0}, {3, 5, 0}, {3, 6, 0}, {3, 7, 0}};
  for (const Zone& zone : kZones) {
    platform::ScopedTimeZone timeZone(zone.name);
    for (const std::int64_t change : zone.changes) {
      for (const Query& query : queries) {
        SCOPED_TRACE(std::string(zone.name) + " change " + std::to_string(change) + " type " +
                     std::to_string(query.type) + " value " + std::to_string(query.value));
        const LocalPeriod period = Bounds(change, query);
        ASSERT_LE(period.start, change);
        ASSERT_GT(period.end, change);
        EXPECT_EQ(StartOfLocalDay(Ticks(period.start)), period.start);
        EXPECT_EQ(StartOfLocalDay(Ticks(period.end)), period.end);
        for (std::int64_t t = period.start; t < period.end; t += 1800) {
          const LocalPeriod at = Bounds(t, query);
          if (at.start != period.start || at.end != period.end) {
            ADD_FAILURE() << "at " << t << ": " << Text(at) << " instead of " << Text(period);
            break;
          }
        }
        EXPECT_EQ(Bounds(period.end, query).start, period.end);
      }
    }
  }
}

}  // namespace
}  // namespace quill
