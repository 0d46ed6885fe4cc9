#include "requests/discard_filter_context.h"

#include "host/discard_attribution.h"
#include "host/runtime_firewall.h"
#include "host/service_runtime.h"
#include "requests/runtime_filter_attribution_json.h"

namespace quill {

namespace {

FilterSnapshot Unavailable(std::uint64_t filterId) {
  FilterSnapshot snapshot;
  if (filterId != 0) {
    snapshot.filterId = filterId;
    snapshot.status = "unavailable";
  }
  return snapshot;
}

}  // namespace

FilterSnapshot CatalogFilterSnapshot(ServiceRuntime& runtime, std::uint64_t filterId, std::uint64_t snapshotId) {
  RuntimeFirewall* firewall = runtime.Firewall();
  if (firewall == nullptr) return Unavailable(filterId);
  return firewall->catalog.LookupFilter(filterId, snapshotId);
}

FilterSnapshot ResolveFilterSnapshot(ServiceRuntime& runtime, std::uint64_t filterId, const FilterSnapshot* recorded) {
  RuntimeFirewall* firewall = runtime.Firewall();
  if (firewall == nullptr) return Unavailable(filterId);
  return firewall->catalog.ResolveFilter(filterId, recorded);
}

std::optional<RuntimeFilterAttribution> RuntimeFilterAttributionAt(ServiceRuntime& runtime, std::uint64_t filterId,
                                                                   std::int64_t time) {
  RuntimeFirewall* firewall = runtime.Firewall();
  if (firewall == nullptr || filterId == 0) return std::nullopt;
  return FindRuntimeFilterAttributionAt(firewall->attributions.HistoryOf(filterId), time);
}

std::string RecordedAttributionToJson(ServiceRuntime& runtime, std::uint64_t filterId, std::uint64_t snapshotId,
                                      const std::optional<FilterSnapshot>& recorded, std::int64_t time) {
  const bool ownFilter = snapshotId == 0 || (recorded && recorded->attribution == "quillMarrow");
  if (!ownFilter) return "null";
  return RuntimeFilterAttributionToJson(RuntimeFilterAttributionAt(runtime, filterId, time));
}

FilterCatalogCounts ReadFilterCatalogCounts(ServiceRuntime& runtime) {
  RuntimeFirewall* firewall = runtime.Firewall();
  if (firewall == nullptr) return {};
  const WfpFilterCatalog::Statistics statistics = firewall->catalog.GetStatistics();
  return {statistics.entries, statistics.lookups, statistics.lostCount + statistics.failures};
}

}  // namespace quill
