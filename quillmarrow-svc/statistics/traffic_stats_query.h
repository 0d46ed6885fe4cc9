// The parameters of "stats.get_traffic_stats", and the span of years that
// the "all" period covers. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/traffic_stats_records.h"
#include "statistics/cnn_identity_filter.h"
#include "statistics/stats_period.h"

namespace quill {

struct TrafficStatsQuery {
  StatsPeriod period;
  std::string zoneText = "internet";     // "all", "localNetwork" or "internet"
  std::optional<std::int32_t> zone = 1;  // none for "all"
  std::string appMode = "both";          // as sent
  std::int64_t appLimit = 20;            // 1..500
  std::optional<CnnIdentityFilter> filter;
};

// The request's parameters at `now` (system clock): the period of
// ParseStatsPeriod; the zone of "zone", else of "zones", where any text but
// "all" and "localNetwork" is the internet; "appMode"; "appLimit" clamped to
// 1..500; the filter. Throws std::invalid_argument for a filter with more
// than one criterion; every other value falls back.
TrafficStatsQuery ParseTrafficStatsQuery(std::string_view request, std::int64_t now);

// The "all" period from the years the stored statistics fall in: from
// January 1 of the first year (at least five years before the last) to
// January 1 after the last, local time, in year buckets. Without stored
// years (last 0), the five years before `now`'s year and that year.
StatsPeriod AllYearsPeriod(StatsYearRange years, std::int64_t now);

}  // namespace quill
