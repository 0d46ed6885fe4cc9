#include "statistics/traffic_stats_query.h"

#include <algorithm>

#include "common/json_text.h"
#include "common/local_calendar.h"
#include "common/request_json.h"

namespace quill {
namespace {

constexpr std::int64_t kMaxAppLimit = 500;
constexpr std::int64_t kDay = 86400;
constexpr int kFewestYearsBack = 5;

std::string ZoneTextOf(std::string_view request) {
  const std::string text =
      ReadJsonString(request, "zone").value_or(ReadJsonString(request, "zones").value_or("internet"));
  return text == "all" || text == "localNetwork" ? text : "internet";
}

std::optional<std::int32_t> ZoneOf(std::string_view zoneText) {
  if (zoneText == "all") return std::nullopt;
  return zoneText == "localNetwork" ? 0 : 1;
}

}  // namespace

TrafficStatsQuery ParseTrafficStatsQuery(std::string_view request, std::int64_t now) {
  TrafficStatsQuery query;
  query.period = ParseStatsPeriod(request, now);
  query.zoneText = ZoneTextOf(request);
  query.zone = ZoneOf(query.zoneText);
  query.appMode = ReadJsonString(request, "appMode").value_or(query.appMode);
  query.appLimit =
      std::clamp<std::int64_t>(ReadJsonInt64(request, "appLimit").value_or(query.appLimit), 1, kMaxAppLimit);
  query.filter = ParseCnnIdentityFilter(request);
  return query;
}

StatsPeriod AllYearsPeriod(StatsYearRange years, std::int64_t now) {
  const int thisYear = LocalYear(now);
  int startYear = thisYear - kFewestYearsBack;
  int endYear = thisYear + 1;
  if (years.lastYear > 0) {
    const int first = years.firstYear < 1 ? years.lastYear : years.firstYear;
    startYear = years.lastYear - first >= kFewestYearsBack ? first : years.lastYear - kFewestYearsBack;
    endYear = years.lastYear + 1;
  }
  return StatsPeriod{"all", StartOfLocalYear(now, startYear - thisYear), StartOfLocalYear(now, endYear - thisYear),
                     kDay, "year"};
}

}  // namespace quill
