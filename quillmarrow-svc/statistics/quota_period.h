#pragma once

// The current period of a traffic quota: a local hour, day, week or month of
// the machine's time zone, or a manual period that starts and never ends.
// Stateless; any thread.

#include <cstdint>
#include <string_view>

#include "common/local_calendar.h"
#include "config/quota_zone_settings.h"

namespace quill {

// [start, end) in Unix seconds of the quota period that contains `now`
// (system clock, 100-ns units since 1970). `resetType` is the raw stored
// value; unknown values count a calendar month from day 1. `resetValue` is
// the weekday (1 Monday .. 7 Sunday, clamped) of a weekly period and the day
// of the month (clamped to 1..31) of a monthly one. `currentStart` is a manual
// period's start (0 = none yet: it starts now); a manual period ends at
// INT64_MAX. Days, weeks and months start and end at local midnight, so a day
// or week with a daylight-saving change is an hour shorter or longer.
LocalPeriod QuotaPeriodBounds(std::int64_t now, std::uint32_t resetType, std::int64_t resetValue,
                              std::int64_t currentStart);

// "hourly", "daily", "weekly", "manual"; any other value "monthly".
std::string_view QuotaResetTypeName(std::uint32_t resetType);

}  // namespace quill
