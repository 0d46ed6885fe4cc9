// "discards.get_summary": the window's totals, top ports, remotes and
// programs, histogram, capture counters and busiest filters. The database's
// summary is cached briefly so that a polling view costs nothing while no
// batch is stored.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "common/json_text.h"
#include "common/layer_kinds.h"
#include "common/reply_format.h"
#include "common/request_json.h"
#include "database/app_db.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "requests/discard_event_json.h"
#include "requests/discard_filter_context.h"
#include "requests/discard_requests.h"
#include "requests/discard_summary_json.h"
#include "requests/realtime_port_service.h"
#include "requests/discard_window.h"

namespace quill {

namespace {


DiscardSummary CachedOrQueried(ServiceRuntime& runtime, std::int32_t window) {
  const std::uint64_t revision = runtime.DiscardChangeCounter().load();
  const auto now = platform::ClockSource::Current().SteadyNow();
  if (std::optional<DiscardSummary> cached = runtime.DiscardSummaries().Find(window, revision, now)) {
    return std::move(*cached);
  }
  DiscardSummary summary = runtime.Database().GetDiscardSummary(window);
  runtime.DiscardSummaries().Store(summary, window, revision, now);
  return summary;
}

std::int64_t LayerKindPackets(const DiscardSummary& summary, std::string_view kind) {
  std::int64_t packets = 0;
  for (const DiscardLayerCount& layer : summary.layers) {
    if (LayerKindName(static_cast<std::uint32_t>(layer.layerId)) == kind) packets += layer.packets;
  }
  return packets;
}

IpAddressKey KeyOf(const DiscardRemoteCount& remote) {
  IpAddressKey key;
  key.addressFamily = remote.addressFamily;
  key.address = remote.address;
  return key;
}

std::string TopRemotes(AppDb& database, const std::vector<DiscardRemoteCount>& remotes) {
  std::vector<IpAddressKey> keys;
  for (const DiscardRemoteCount& remote : remotes) {
    if (remote.addressLength > 0) keys.push_back(KeyOf(remote));
  }
  const IpNamesByAddress names = keys.empty() ? IpNamesByAddress{} : database.GetIpMetadataForAddresses(keys);
  std::string items;
  for (const DiscardRemoteCount& remote : remotes) {
    std::string ip;
    std::string dnsName;
    std::optional<DeviceRef> device;
    if (remote.addressLength > 0) {
      ip = FormatIpAddress(remote.addressFamily, remote.address);
      if (const auto found = names.find(KeyOf(remote)); found != names.end() && !found->second.empty()) {
        dnsName = found->second.front().name;
      }
      if (remote.zone == 0) {
        device = database.LookupDeviceRef(remote.addressFamily, remote.address.data(),
                                          std::min<std::size_t>(remote.addressLength, 16), 0, nullptr, 0);
      }
    }
    if (!items.empty()) items += ',';
    fmt::format_to(std::back_inserter(items),
                   "{{\"ip\":\"{}\",\"zone\":{},\"packets\":{},\"deviceId\":{},\"deviceName\":\"{}\",\"dnsName\":\"{}\","
                   "\"lastSeen\":{}}}",
                   ip, remote.zone, remote.packets, device ? device->deviceId : 0,
                   EscapeJsonString(device ? device->displayName : std::string()), EscapeJsonString(dnsName),
                   remote.lastSeen);
  }
  return items;
}

std::string TopProcesses(const std::vector<DiscardProcessCount>& processes) {
  std::string items;
  for (const DiscardProcessCount& process : processes) {
    if (!items.empty()) items += ',';
    fmt::format_to(std::back_inserter(items),
                   "{{\"processPath\":\"{}\",\"packets\":{},\"distinctRemotes\":{},\"lastSeen\":{}}}",
                   EscapeJsonString(process.processPath), process.packets, process.distinctRemotes, process.lastSeen);
  }
  return items;
}

std::string Buckets(const std::vector<DiscardHistogramBucket>& buckets) {
  std::string items;
  for (const DiscardHistogramBucket& bucket : buckets) {
    if (!items.empty()) items += ',';
    fmt::format_to(std::back_inserter(items), "[{},{}]", bucket.inboundPackets, bucket.outboundPackets);
  }
  return items;
}

std::string ActiveFilters(ServiceRuntime& runtime, std::int32_t window) {
  std::string items;
  for (const DiscardFilterActivityRecord& row : runtime.Database().GetDiscardFilterActivity(window)) {
    const auto filterId = static_cast<std::uint64_t>(row.filterId);
    if (!items.empty()) items += ',';
    fmt::format_to(std::back_inserter(items),
                   "{{\"filter\":{},\"layerKind\":\"{}\",\"direction\":{},\"zone\":{},\"firstSeen\":{},\"lastSeen\":{},"
                   "\"eventCount\":{}}}",
                   FilterAttributionToJson(filterId, CatalogFilterSnapshot(runtime, filterId, 0)),
                   LayerKindName(static_cast<std::uint32_t>(row.layerId)), row.direction, row.zone, row.firstSeen,
                   row.lastSeen, row.eventCount);
  }
  return items;
}

}  // namespace

std::string HandleDiscardsGetSummary(ServiceRuntime& runtime, std::string_view json) {
  const auto window = ReadDiscardWindowSeconds(json);
  const DiscardSummary summary = CachedOrQueried(runtime, window);
  AppDb& database = runtime.Database();
  std::string ports;
  for (const DiscardPortCount& port : summary.topLocalPorts) {
    if (!ports.empty()) ports += ',';
    ports += FormatDiscardPortEntry(port);
  }
  return fmt::format(
      "{{\"windowSeconds\":{},\"totals\":{{\"events\":{},\"packets\":{},\"inboundDrops\":{},\"inboundDenied\":{},"
      "\"outboundBlocked\":{},\"localNetwork\":{},\"internet\":{},\"blockingFilterCount\":{}}},"
      "\"topLocalPorts\":[{}],\"topRemotes\":[{}],\"topProcesses\":[{}],"
      "\"histogram\":{{\"bucketSeconds\":{},\"startTime\":{},\"buckets\":[{}]}},\"telemetry\":{},"
      "\"activeFilters\":[{}]}}",
      window, summary.events, summary.packets, LayerKindPackets(summary, "inboundTransport"),
      LayerKindPackets(summary, "aleAuthRecvAccept"), LayerKindPackets(summary, "aleAuthConnect"),
      summary.localNetwork, summary.internet, summary.blockingFilterCount, ports,
      TopRemotes(database, summary.topRemotes), TopProcesses(summary.topProcesses), summary.bucketSeconds,
      summary.startTime, Buckets(summary.buckets), DiscardTelemetryStatsToJson(database.GetDiscardTelemetryStats()),
      ActiveFilters(runtime, window));
}

}  // namespace quill
