// "discards.get_overview": classifies the window's pending discards, then
// reads the whole overview from one consistent snapshot and writes its
// totals by cause, its groups, its blocking rules, the capture's counters
// and losses, the inspection and the filter catalog's counters.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "common/layer_kinds.h"
#include "common/request_json.h"
#include "database/app_db.h"
#include "host/service_runtime.h"
#include "requests/discard_filter_context.h"
#include "requests/discard_inspection_json.h"
#include "requests/discard_overview_json.h"
#include "requests/discard_requests.h"
#include "requests/discard_summary_json.h"
#include "requests/realtime_port_service.h"
#include "requests/discard_window.h"

namespace quill {

namespace {

constexpr std::int32_t kBackgroundStatus = 1;

struct OverviewTotals {
  std::int64_t events = 0;
  std::int64_t packets = 0;
  std::int64_t inbound = 0;
  std::int64_t outbound = 0;
  std::int64_t blockingRule = 0;
  std::int64_t background = 0;
  std::int64_t transportFailure = 0;
  std::int64_t unclassified = 0;
  std::int64_t metadataLoss = 0;
};

// Every row's packets go to one direction and to exactly one cause.
OverviewTotals SumByCause(const std::vector<DiscardLayerBreakdown>& rows) {
  OverviewTotals t;
  for (const DiscardLayerBreakdown& row : rows) {
    t.events += row.events;
    t.packets += row.packets;
    t.metadataLoss += row.metadataLossPackets;
    (row.direction == 0 ? t.inbound : t.outbound) += row.packets;
    if (row.resolutionStatus == kBackgroundStatus) {
      t.background += row.packets;
    } else if (row.blocking) {
      t.blockingRule += row.packets;
    } else if (row.direction != 0) {
      t.unclassified += row.packets;
    } else if (LayerKindName(static_cast<std::uint32_t>(row.layerId)) == "inboundTransport") {
      t.transportFailure += row.packets;
    } else {
      t.unclassified += row.packets;
    }
  }
  return t;
}

std::string BlockingFilters(ServiceRuntime& runtime, const std::vector<DiscardRuleGroup>& rules) {
  std::string items;
  for (const DiscardRuleGroup& rule : rules) {
    const auto filterId = static_cast<std::uint64_t>(rule.filterId);
    const auto snapshotId = static_cast<std::uint64_t>(rule.filterSnapshotId);
    if (!items.empty()) items += ',';
    fmt::format_to(std::back_inserter(items),
                   "{{\"filter\":{},\"recordedAttribution\":{},\"historicalFilter\":{},\"filterSnapshotId\":\"{}\","
                   "\"events\":{},\"packets\":{},\"firstSeen\":{},\"lastSeen\":{},\"runtimeFilterIds\":{}}}",
                   FilterAttributionToJson(filterId, CatalogFilterSnapshot(runtime, filterId, snapshotId)),
                   RecordedAttributionToJson(runtime, filterId, snapshotId, rule.snapshot, rule.lastSeen),
                   rule.snapshot ? FilterAttributionToJson(filterId, *rule.snapshot) : std::string("null"),
                   rule.filterSnapshotId, rule.events, rule.packets, rule.firstSeen, rule.lastSeen, rule.filterCount);
  }
  return items;
}

}  // namespace

std::string HandleDiscardsGetOverview(ServiceRuntime& runtime, std::string_view json) {
  const auto window = ReadDiscardWindowSeconds(json);
  const bool regenerateAll = ReadJsonBool(json, "regenerateAll").value_or(false);
  AppDb& database = runtime.Database();
  const NoiseInspectionReport inspection = database.InspectDiscardNoise(window, regenerateAll, std::nullopt);
  runtime.PruneDiscards();
  const DiscardOverview overview = database.GetDiscardOverview(window);

  const OverviewTotals t = SumByCause(overview.layerBreakdown);
  std::vector<IpAddressKey> all;
  std::vector<IpAddressKey> local;
  CollectDiscardGroupAddresses(overview, all, local);
  const DiscardAddressLookups lookups = LookUpDiscardAddresses(database, all, local);
  const FilterCatalogCounts catalog = ReadFilterCatalogCounts(runtime);
  return fmt::format(
      "{{\"windowSeconds\":{},\"generatedAt\":{},\"totals\":{{\"events\":{},\"packets\":{},\"inbound\":{},"
      "\"outbound\":{},\"blockingRule\":{},\"background\":{},\"transportFailure\":{},\"unclassified\":{},"
      "\"metadataLoss\":{},\"distinctInboundApps\":{},\"distinctOutboundApps\":{},\"unattributedInboundPackets\":{},"
      "\"unattributedOutboundPackets\":{},\"distinctInboundSources\":{},\"distinctOutboundDestinations\":{},"
      "\"distinctInboundPorts\":{},\"distinctOutboundPorts\":{},\"distinctBlockingFilters\":{}}},"
      "\"inboundApps\":[{}],\"outboundApps\":[{}],\"inboundSources\":[{}],\"outboundDestinations\":[{}],"
      "\"inboundPorts\":[{}],\"outboundPorts\":[{}],\"icmpActivity\":[{}],\"blockingFilters\":[{}],"
      "\"telemetry\":{},\"captureLosses\":[{}],\"inspection\":{},"
      "\"filterCatalog\":{{\"entries\":{},\"lookupCount\":{},\"incompleteCount\":{}}}}}",
      window, overview.generatedAt, t.events, t.packets, t.inbound, t.outbound, t.blockingRule, t.background,
      t.transportFailure, t.unclassified, t.metadataLoss, overview.distinctInboundApps, overview.distinctOutboundApps,
      overview.unattributedInboundPackets, overview.unattributedOutboundPackets, overview.distinctInboundSources,
      overview.distinctOutboundDestinations, overview.distinctInboundPorts, overview.distinctOutboundPorts,
      overview.distinctBlockingFilters, DiscardAppGroupsToJson(database, overview.inboundApps),
      DiscardAppGroupsToJson(database, overview.outboundApps),
      DiscardRemoteGroupsToJson(overview.inboundSources, lookups),
      DiscardRemoteGroupsToJson(overview.outboundDestinations, lookups),
      DiscardPortGroupsToJson(overview.inboundPorts), DiscardPortGroupsToJson(overview.outboundPorts),
      DiscardIcmpGroupsToJson(overview.icmpActivity), BlockingFilters(runtime, overview.blockingFilters),
      DiscardTelemetryStatsToJson(database.GetDiscardTelemetryStats()), CaptureLossesToJson(overview.captureLosses),
      NoiseInspectionReportToJson(inspection, window), catalog.entries, catalog.lookupCount, catalog.incompleteCount);
}

}  // namespace quill
