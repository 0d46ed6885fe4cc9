#pragma once

// Local-calendar bounds of statistics and quota periods, in the machine's
// time zone. Inputs are system-clock times (100-ns units since 1970-01-01
// UTC); results are Unix seconds. Stateless; any thread.
//
// Where a local time occurs twice (the hour repeated when daylight saving
// ends) a start of hour is the one that contains the time and a midnight is
// the first; a local time that does not occur (skipped when it begins) is
// read with the offset in force before the change, which lands on the change.
// Times before 1601 or after 9999 are read as the nearest of those years.

#include <cstdint>

namespace quill {

std::int64_t StartOfLocalHour(std::int64_t systemClockTime);
std::int64_t StartOfLocalDay(std::int64_t systemClockTime);

struct LocalPeriod {
  std::int64_t start = 0;  // inclusive
  std::int64_t end = 0;    // exclusive
};

// The monthly period that contains the time: from local midnight of the
// anchor day (the month's last day when it is shorter) to that of the next
// month. `anchorDay` is 1..31.
LocalPeriod LocalMonthPeriodBounds(std::int64_t systemClockTime, int anchorDay);

// Local midnight of day 1 of the month `monthOffset` months after the
// time's month (negative: before it).
std::int64_t StartOfLocalMonth(std::int64_t systemClockTime, int monthOffset);
// Local midnight of January 1 of the year `yearOffset` years after the
// time's year.
std::int64_t StartOfLocalYear(std::int64_t systemClockTime, int yearOffset);
// The local calendar year of the time.
int LocalYear(std::int64_t systemClockTime);

}  // namespace quill
