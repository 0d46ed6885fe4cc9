#include "common/local_calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/python_oracle.h"
#include "platform/scoped_time_zone.h"

namespace quill {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::int64_t Ticks(std::int64_t unixSeconds) { return unixSeconds * kTicksPerSecond; }

// Instants every 7 minutes 13 seconds through the 48 hours around each
// daylight-saving change of 2026, and a few plain days.
std::vector<std::int64_t> InstantsAround(const std::vector<std::int64_t>& changes) {
  std::vector<std::int64_t> instants;
  for (const std::int64_t change : changes) {
    for (std::int64_t t = change - 86400; t <= change + 86400; t += 433) instants.push_back(t);
  }
  return instants;
}

// 2026 changes: Berlin 29 March and 25 October at 01:00 UTC; New York
// 8 March at 07:00 UTC and 1 November at 06:00 UTC; and ordinary instants
// (a leap day, year ends, mid-summer).
const std::vector<std::int64_t> kBerlinChanges = {1774746000, 1792890000};
const std::vector<std::int64_t> kNewYorkChanges = {1772953200, 1793512800};
const std::vector<std::int64_t> kPlainDays = {1709208000, 1735689599, 1735689600, 1783000000, 946684800, 3600};

struct Zone {
  const char* name;
  std::vector<std::int64_t> changes;
};

const Zone kZones[] = {{"Europe/Berlin", kBerlinChanges}, {"America/New_York", kNewYorkChanges}};

std::vector<std::int64_t> TestInstants(const Zone& zone) {
  std::vector<std::int64_t> instants = InstantsAround(zone.changes);
  instants.insert(instants.end(), kPlainDays.begin(), kPlainDays.end());
  return instants;
}

TEST(LocalCalendar, HourAndDayStartsMatchZoneinfoAcrossDaylightSavingChanges) {
  for (const Zone& zone : kZones) {
    SCOPED_TRACE(zone.name);
    const std::vector<std::int64_t> instants = TestInstants(zone);
    std::vector<std::string> args;
    for (const std::int64_t t : instants) {
      args.push_back(std::string(zone.name) + ",hour," + std::to_string(t));
      args.push_back(std::string(zone.name) + ",day," + std::to_string(t));
    }
    const std::vector<std::string> expected =
        platform::AskPythonOracle("quillmarrow-svc/common/tests/local_calendar_oracle.py", args);
    ASSERT_EQ(expected.size(), args.size());
    platform::ScopedTimeZone timeZone(zone.name);
    for (std::size_t i = 0; i < instants.size(); ++i) {
      SCOPED_TRACE(instants[i]);
      EXPECT_EQ(std::to_string(StartOfLocalHour(Ticks(instants[i]) + 1234567)), expected[2 * i]);
      EXPECT_EQ(std::to_string(StartOfLocalDay(Ticks(instants[i]))), expected[2 * i + 1]);
    }
  }
}

TEST(LocalCalendar, MonthPeriodsMatchZoneinfo) {
  // 2024 (a leap year) to 2027: 00:00:30 UTC every 11 days and 11:00 UTC
  // every 7 days, so every day of the month and both local dates of the
  // evening UTC hours come up.
  std::vector<std::int64_t> instants;
  for (std::int64_t t = 1704067230; t < 1830297600; t += 11 * 86400) instants.push_back(t);
  for (std::int64_t t = 1704067200 + 39600; t < 1830297600; t += 7 * 86400) instants.push_back(t);
  for (const Zone& zone : kZones) {
    SCOPED_TRACE(zone.name);
    std::vector<std::string> args;
    std::vector<std::pair<std::int64_t, int>> inputs;
    for (const std::int64_t t : instants) {
      for (const int anchor : {1, 15, 28, 29, 30, 31}) {
        inputs.emplace_back(t, anchor);
        args.push_back(std::string(zone.name) + ",month," + std::to_string(t) + "," + std::to_string(anchor));
      }
    }
    const std::vector<std::string> expected =
        platform::AskPythonOracle("quillmarrow-svc/common/tests/local_calendar_oracle.py", args);
    ASSERT_EQ(expected.size(), args.size());
    platform::ScopedTimeZone timeZone(zone.name);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(args[i]);
      const LocalPeriod period = LocalMonthPeriodBounds(Ticks(inputs[i].first), inputs[i].second);
      EXPECT_EQ(std::to_string(period.start) + " " + std::to_string(period.end), expected[i]);
    }
  }
}

struct AnchorCase {
  std::int64_t time;
  int anchor;
  std::int64_t start;
  std::int64_t end;
};

TEST(LocalCalendar, ShortMonthsClampTheAnchor) {
  platform::ScopedTimeZone timeZone("Europe/Berlin");
  const AnchorCase cases[] = {
      // 15 April 12:00 with anchor 31: 31 March to 30 April, local midnights
      // on either side of the change to summer time.
      {1776247200, 31, 1774908000, 1777500000},
      // 30 April 09:00 with anchor 31: 30 April to 31 May.
      {1777532400, 31, 1777500000, 1780178400},
      // 1 January 00:00:01 with anchor 1: 1 January to 1 February.
      {1767222001, 1, 1767222000, 1769900400},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.time);
    const LocalPeriod period = LocalMonthPeriodBounds(Ticks(c.time), c.anchor);
    EXPECT_EQ(period.start, c.start);
    EXPECT_EQ(period.end, c.end);
  }
}

// In the hour that is repeated when summer time ends, each occurrence
// starts its own hour: the start never lies after the time.
TEST(LocalCalendar, RepeatedHourStartsAtItsOwnOccurrence) {
  platform::ScopedTimeZone timeZone("Europe/Berlin");
  // 25 October 2026: 02:00 CEST is 00:00 UTC, 02:00 CET is 01:00 UTC.
  EXPECT_EQ(StartOfLocalHour(Ticks(1792886400 + 1800)), 1792886400);
  EXPECT_EQ(StartOfLocalHour(Ticks(1792890000 + 1800)), 1792890000);
  // The day began at midnight CEST, 22:00 UTC the evening before.
  EXPECT_EQ(StartOfLocalDay(Ticks(1792890000 + 1800)), 1792879200);
}

// Request parameters can carry any 64-bit time.
TEST(LocalCalendar, ExtremeTimesStayInsideTheCalendar) {
  platform::ScopedTimeZone timeZone("America/New_York");
  for (const std::int64_t time : {INT64_MIN, INT64_MAX, std::int64_t{-1}, std::int64_t{0}}) {
    SCOPED_TRACE(time);
    const std::int64_t hour = StartOfLocalHour(time);
    const std::int64_t day = StartOfLocalDay(time);
    const LocalPeriod period = LocalMonthPeriodBounds(time, 31);
    EXPECT_LE(day, hour);
    EXPECT_LT(period.start, period.end);
    EXPECT_LE(period.start, day);
  }
}

}  // namespace
}  // namespace quill
