#include "common/local_calendar.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/clock.h"

namespace quill {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Wider than any zone's offset, so one probe falls before and one after a
// change near the local time.
constexpr std::int64_t kOffsetProbeSeconds = 15 * 3600;
// Times are held to the years 1601 to 9999, where the platform's time and
// the calendar arithmetic cannot overflow.
constexpr std::int64_t kEarliestSeconds = -11644473600 + 2 * kSecondsPerDay;
constexpr std::int64_t kLatestSeconds = 253402300799 - 62 * kSecondsPerDay;

std::int64_t ToUnixSeconds(std::int64_t systemClockTime) {
  return std::clamp(systemClockTime / kTicksPerSecond, kEarliestSeconds, kLatestSeconds);
}

std::int64_t OffsetAt(std::int64_t unixSeconds) {
  return platform::ClockSource::Current().LocalOffsetSeconds(platform::UnixSecondsToFileTime(unixSeconds));
}

// Local time as seconds since 1970-01-01 00:00 of the local calendar.
std::int64_t ToLocalSeconds(std::int64_t unixSeconds) { return unixSeconds + OffsetAt(unixSeconds); }

// The instants whose local time is `local`, earlier first: one, or two in the
// repeated hour; for a skipped time, the one read with the earlier offset.
struct Occurrences {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

Occurrences FindOccurrences(std::int64_t local) {
  const std::int64_t offsetBefore = OffsetAt(local - kOffsetProbeSeconds);
  const std::int64_t offsetAfter = OffsetAt(local + kOffsetProbeSeconds);
  std::array<std::int64_t, 2> found{};
  std::size_t count = 0;
  for (const std::int64_t offset : {offsetBefore, offsetAfter}) {
    const std::int64_t candidate = local - offset;
    if (ToLocalSeconds(candidate) == local && (count == 0 || found[0] != candidate)) found[count++] = candidate;
  }
  if (count == 0) return {local - offsetBefore, local - offsetBefore};
  if (count == 1) return {found[0], found[0]};
  return {std::min(found[0], found[1]), std::max(found[0], found[1])};
}

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

year_month_day LocalDate(std::int64_t local) { return year_month_day{sys_days{days{FloorDiv(local, kSecondsPerDay)}}}; }

std::int64_t LocalMidnight(year_month_day date) {
  return static_cast<std::int64_t>(sys_days{date}.time_since_epoch().count()) * kSecondsPerDay;
}

// The anchor day of a month, clamped to the month's length.
year_month_day AnchorDate(std::chrono::year_month month, int anchorDay) {
  const std::chrono::year_month_day_last lastDay{month.year(), std::chrono::month_day_last{month.month()}};
  const unsigned last = static_cast<unsigned>(lastDay.day());
  return {month.year(), month.month(), std::chrono::day{std::min(static_cast<unsigned>(anchorDay), last)}};
}

}  // namespace

std::int64_t StartOfLocalHour(std::int64_t systemClockTime) {
  const std::int64_t seconds = ToUnixSeconds(systemClockTime);
  const std::int64_t hourStart = FloorDiv(ToLocalSeconds(seconds), 3600) * 3600;
  const Occurrences occurrences = FindOccurrences(hourStart);
  // In the repeated hour the later start is the one at or before the time.
  return occurrences.last <= seconds ? occurrences.last : occurrences.first;
}

std::int64_t StartOfLocalDay(std::int64_t systemClockTime) {
  const std::int64_t seconds = ToUnixSeconds(systemClockTime);
  return FindOccurrences(LocalMidnight(LocalDate(ToLocalSeconds(seconds)))).first;
}

LocalPeriod LocalMonthPeriodBounds(std::int64_t systemClockTime, int anchorDay) {
  using std::chrono::months;
  const year_month_day today = LocalDate(ToLocalSeconds(ToUnixSeconds(systemClockTime)));
  std::chrono::year_month startMonth{today.year(), today.month()};
  if (today.day() < AnchorDate(startMonth, anchorDay).day()) startMonth -= months{1};
  const std::chrono::year_month endMonth = startMonth + months{1};
  return {FindOccurrences(LocalMidnight(AnchorDate(startMonth, anchorDay))).first,
          FindOccurrences(LocalMidnight(AnchorDate(endMonth, anchorDay))).first};
}

std::int64_t StartOfLocalMonth(std::int64_t systemClockTime, int monthOffset) {
  const year_month_day today = LocalDate(ToLocalSeconds(ToUnixSeconds(systemClockTime)));
  const std::chrono::year_month month =
      std::chrono::year_month{today.year(), today.month()} + std::chrono::months{monthOffset};
  return FindOccurrences(LocalMidnight(month / std::chrono::day{1})).first;
}

std::int64_t StartOfLocalYear(std::int64_t systemClockTime, int yearOffset) {
  const year_month_day today = LocalDate(ToLocalSeconds(ToUnixSeconds(systemClockTime)));
  const std::chrono::year year = today.year() + std::chrono::years{yearOffset};
  return FindOccurrences(LocalMidnight(year / std::chrono::January / std::chrono::day{1})).first;
}

int LocalYear(std::int64_t systemClockTime) {
  return static_cast<int>(LocalDate(ToLocalSeconds(ToUnixSeconds(systemClockTime))).year());
}

}  // namespace quill
