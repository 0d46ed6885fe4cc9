#include "statistics/quota_period.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/clock.h"

namespace quill {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;

// Today's local date with its midnight and that midnight's offset.
struct LocalToday {
  sys_days date;
  std::int64_t midnight = 0;
  std::int64_t offset = 0;
};

LocalToday TodayOf(std::int64_t now) {
  const std::int64_t midnight = StartOfLocalDay(now);
  const std::int64_t offset =
      platform::ClockSource::Current().LocalOffsetSeconds(platform::UnixSecondsToFileTime(midnight));
  const sys_days date = std::chrono::floor<days>(std::chrono::sys_seconds{std::chrono::seconds{midnight + offset}});
  return {date, midnight, offset};
}

// Local midnight of `date`, with `nearbyOffset` in force within a few days of
// it. Noon of the date read with that offset stays inside the date across any
// change in between, and that day's own start gives its midnight's offset.
std::int64_t MidnightOf(sys_days date, std::int64_t nearbyOffset) {
  const std::int64_t noon =
      static_cast<std::int64_t>(date.time_since_epoch().count()) * kSecondsPerDay + kSecondsPerDay / 2 - nearbyOffset;
  return StartOfLocalDay(noon * kTicksPerSecond);
}

LocalPeriod HourlyPeriod(std::int64_t now) {
  const std::int64_t start = StartOfLocalHour(now);
  return {start, start + kSecondsPerHour};
}

LocalPeriod DailyPeriod(std::int64_t now) {
  const LocalToday today = TodayOf(now);
  return {today.midnight, MidnightOf(today.date + days{1}, today.offset)};
}

LocalPeriod WeeklyPeriod(std::int64_t now, std::int64_t resetWeekday) {
  const LocalToday today = TodayOf(now);
  const auto resetDay = static_cast<unsigned>(std::clamp<std::int64_t>(resetWeekday, 1, 7));
  const unsigned weekday = std::chrono::weekday{today.date}.iso_encoding();
  const sys_days startDate = today.date - days{(weekday + 7 - resetDay) % 7};
  return {MidnightOf(startDate, today.offset), MidnightOf(startDate + days{7}, today.offset)};
}

LocalPeriod ManualPeriod(std::int64_t now, std::int64_t currentStart) {
  return {currentStart > 0 ? currentStart : now / kTicksPerSecond, std::numeric_limits<std::int64_t>::max()};
}

}  // namespace

LocalPeriod QuotaPeriodBounds(std::int64_t now, std::uint32_t resetType, std::int64_t resetValue,
                              std::int64_t currentStart) {
  switch (static_cast<QuotaResetType>(resetType)) {
    case QuotaResetType::Hourly:
      return HourlyPeriod(now);
    case QuotaResetType::Daily:
      return DailyPeriod(now);
    case QuotaResetType::Weekly:
      return WeeklyPeriod(now, resetValue);
    case QuotaResetType::Monthly:
      return LocalMonthPeriodBounds(now, static_cast<int>(std::clamp<std::int64_t>(resetValue, 1, 31)));
    case QuotaResetType::Manual:
      return ManualPeriod(now, currentStart);
  }
  return LocalMonthPeriodBounds(now, 1);
}

std::string_view QuotaResetTypeName(std::uint32_t resetType) {
  switch (static_cast<QuotaResetType>(resetType)) {
    case QuotaResetType::Hourly:
      return "hourly";
    case QuotaResetType::Daily:
      return "daily";
    case QuotaResetType::Weekly:
      return "weekly";
    case QuotaResetType::Manual:
      return "manual";
    case QuotaResetType::Monthly:
      break;
  }
  return "monthly";
}

}  // namespace quill
