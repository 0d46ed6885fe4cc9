// The "stats" object of a traffic statistics reply: the period's totals,
// chart buckets and top applications, with the application rows the
// statistics worker has not stored yet folded in. Stateless; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/app_metadata_record.h"
#include "database/traffic_stats_records.h"
#include "statistics/app_traffic_usage.h"
#include "statistics/stats_period.h"
#include "statistics/traffic_buckets.h"

namespace quill {

// What the report is built from, before the pending rows are added.
struct TrafficStatsSources {
  TrafficTotals totals;
  std::vector<TrafficBucket> buckets;
  std::vector<AppTrafficUsage> apps;
  std::vector<AppStatsRow> pending;  // not stored yet; empty with a filter
};

using AppLabelMap = std::map<std::int64_t, std::u16string>;      // identity -> driver path
using AppMemberMap = std::map<std::int64_t, AppMetadataRecord>;  // identity -> its first member

// Adds the pending rows of `zone` (none: every zone) inside the period to
// the totals, buckets and apps (an identity missing from the apps gets an
// entry labelled from `labels`), gives the apps found in `members` that
// member's metadata, and selects the apps of `appMode` and `appLimit` (see
// SelectReportedApps). appCount counts every app before the selection.
std::string TrafficStatsToJson(std::optional<std::int32_t> zone, const StatsPeriod& period, std::string_view appMode,
                               std::int64_t appLimit, TrafficStatsSources sources, const AppLabelMap& labels,
                               const AppMemberMap& members);

}  // namespace quill
