#include "statistics/traffic_app_selection.h"

#include <algorithm>

#include "statistics/saturating_sum.h"

namespace quill {
namespace {

constexpr std::string_view kTotal = "both";

// Puts the first `count` apps by the metric, descending, at the front.
template <typename Element, typename Metric>
void PartialSortDescending(std::vector<Element>& apps, std::size_t count, Metric metricOf) {
  const auto middle = apps.begin() + static_cast<std::ptrdiff_t>(std::min(count, apps.size()));
  std::partial_sort(apps.begin(), middle, apps.end(),
                    [&](const Element& a, const Element& b) { return metricOf(a) > metricOf(b); });
}

}  // namespace

std::uint64_t AppTrafficMetric(const AppTrafficUsage& app, std::string_view metric) {
  if (metric == "received") return app.receivedBytes;
  if (metric == "sent") return app.sentBytes;
  return SaturatingAdd(app.receivedBytes, app.sentBytes);
}

void SelectTopAppIdentities(const std::vector<AppTrafficUsage>& apps, std::string_view metric, std::size_t limit,
                            std::vector<std::int64_t>& selected) {
  std::vector<const AppTrafficUsage*> ranked;
  ranked.reserve(apps.size());
  for (const AppTrafficUsage& app : apps) ranked.push_back(&app);
  PartialSortDescending(ranked, limit, [metric](const AppTrafficUsage* app) { return AppTrafficMetric(*app, metric); });
  for (std::size_t i = 0; i < std::min(limit, ranked.size()); ++i) {
    const AppTrafficUsage& app = *ranked[i];
    if (app.appIdentityId <= 0 || AppTrafficMetric(app, metric) == 0) continue;
    if (std::find(selected.begin(), selected.end(), app.appIdentityId) == selected.end()) {
      selected.push_back(app.appIdentityId);
    }
  }
}

std::vector<AppTrafficUsage> SelectReportedApps(std::vector<AppTrafficUsage> apps, std::string_view appMode,
                                                std::int64_t limit) {
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
  if (appMode == "dual") {
    std::vector<std::int64_t> selected;
    for (const std::string_view metric : {std::string_view("received"), std::string_view("sent"), kTotal}) {
      SelectTopAppIdentities(apps, metric, count, selected);
    }
    std::erase_if(apps, [&](const AppTrafficUsage& app) {
      return std::find(selected.begin(), selected.end(), app.appIdentityId) == selected.end();
    });
    PartialSortDescending(apps, apps.size(), [](const AppTrafficUsage& app) { return AppTrafficMetric(app, kTotal); });
    return apps;
  }
  PartialSortDescending(apps, count, [appMode](const AppTrafficUsage& app) { return AppTrafficMetric(app, appMode); });
  apps.resize(std::min(count, apps.size()));
  return apps;
}

}  // namespace quill
