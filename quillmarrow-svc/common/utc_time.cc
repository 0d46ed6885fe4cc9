#include "common/utc_time.h"

#include <chrono>

#include "platform/clock.h"

namespace quill {

UtcTime CurrentUtcTime() {
  const std::int64_t seconds =
      platform::FileTimeToUnixSeconds(platform::ClockSource::Current().SystemTimeAsFileTime());
  const std::chrono::sys_seconds time{std::chrono::seconds(seconds)};
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{time - day};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
          static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
          static_cast<long>(clock.seconds().count())};
}

}  // namespace quill
