#include "statistics/stats_period.h"

#include <optional>

#include "common/json_text.h"
#include "common/local_calendar.h"
#include "common/request_json.h"

namespace quill {
namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kTwentyNineDays = 29 * kDay;
constexpr int kAllYearsBack = 5;

StatsPeriod Fixed(std::string_view name, std::int64_t start, std::int64_t end, std::int64_t bucketSeconds) {
  return StatsPeriod{std::string(name), start, end, bucketSeconds, "fixed"};
}

}  // namespace

StatsPeriod ResolveStatsPeriod(std::string_view name, std::int64_t now) {
  const std::int64_t midnight = StartOfLocalDay(now);
  if (name == "today") return Fixed(name, midnight, midnight + kDay, kHour);
  if (name == "yesterday") return Fixed(name, midnight - kDay, midnight, kHour);
  if (name == "last30Days") return Fixed(name, midnight - kTwentyNineDays, midnight + kDay, kDay);
  if (name == "thisMonth") return Fixed(name, StartOfLocalMonth(now, 0), StartOfLocalMonth(now, 1), kDay);
  if (name == "last12Months") {
    return StatsPeriod{std::string(name), StartOfLocalMonth(now, -11), StartOfLocalMonth(now, 1), kDay, "month"};
  }
  if (name == "all") {
    return StatsPeriod{std::string(name), StartOfLocalYear(now, -kAllYearsBack), StartOfLocalYear(now, 1), kDay,
                       "year"};
  }
  const std::int64_t nextHour = StartOfLocalHour(now) + kHour;
  return Fixed("last24Hours", nextHour - kDay, nextHour, kHour);
}

StatsPeriod ParseStatsPeriod(std::string_view request, std::int64_t now) {
  StatsPeriod period = ResolveStatsPeriod(ReadJsonString(request, "period").value_or("last24Hours"), now);
  const std::optional<std::int64_t> start = ReadJsonInt64(request, "periodStart");
  const std::optional<std::int64_t> end = ReadJsonInt64(request, "periodEndExclusive");
  if (start && end && *start < *end) {
    period.start = *start;
    period.endExclusive = *end;
  }
  if (const std::optional<std::int64_t> seconds = ReadJsonInt64(request, "bucketSeconds"); seconds && *seconds > 0) {
    period.bucketSeconds = *seconds;
  }
  const std::string mode = ReadJsonString(request, "bucketMode").value_or(period.bucketMode);
  if (mode == "year" || mode == "month") {
    period.bucketMode = mode;
    period.bucketSeconds = kDay;
  } else {
    period.bucketMode = "fixed";
  }
  return period;
}

}  // namespace quill
