// Which applications a traffic statistics report lists: the top ones by
// received, sent or total bytes, or with "dual" the union of the three.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "statistics/app_traffic_usage.h"

namespace quill {

// The bytes an application is ranked by: "received", "sent", or for any
// other text the saturating sum of both.
std::uint64_t AppTrafficMetric(const AppTrafficUsage& app, std::string_view metric);

// Appends to `selected` every identity above 0 among the first `limit` apps
// by `metric` (descending) whose metric is not 0 and that is not selected
// yet. Ties keep no defined order.
void SelectTopAppIdentities(const std::vector<AppTrafficUsage>& apps, std::string_view metric, std::size_t limit,
                            std::vector<std::int64_t>& selected);

// The apps a report lists for `appMode`, at most `limit` (at least 1) of
// them, or with "dual" up to three times that: the top receivers, senders
// and totals, sorted by total bytes. Descending by the mode's metric.
std::vector<AppTrafficUsage> SelectReportedApps(std::vector<AppTrafficUsage> apps, std::string_view appMode,
                                                std::int64_t limit);

}  // namespace quill
