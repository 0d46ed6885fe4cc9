// The three methods that queue discovery work or prune: compose, try-hard
// and prune.
#include <unordered_set>

#include <fmt/format.h>

#include "common/json_text.h"
#include "common/reply_format.h"
#include "common/request_json.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "discovery/local_discovery_request.h"
#include "host/local_device_inventory.h"
#include "host/service_runtime.h"
#include "requests/local_device_requests.h"

namespace quill {
namespace {

constexpr std::size_t kMostComposeSeeds = 2048;
constexpr std::int32_t kActiveCandidateLimit = 1536;

UiReply Unavailable() { return UiReply{false, std::string(kUnavailableMethodText), {}}; }

LocalDeviceDetection FromRecentEndpoint(const RecentEndpoint& endpoint) {
  LocalDeviceDetection detection;
  detection.source = "recentEndpoint";
  detection.reason = "compose";
  detection.evidenceLevel = 40;
  detection.detectionTime = endpoint.lastSeen;
  detection.interfaceIndex = endpoint.interfaceIndex;
  detection.addressFamily = endpoint.addressFamily;
  detection.ipAddr = endpoint.address;
  detection.protocol = endpoint.protocol;
  detection.direction = endpoint.direction;
  detection.localPort = endpoint.localPort;
  detection.remotePort = endpoint.remotePort;
  detection.observedFromTraffic = endpoint.observedFromTraffic;
  detection.discoveredByProbe = endpoint.discoveredByProbe;
  return detection;
}

// made[0], candidates[0], made[1], ... and the rest of the longer list.
std::vector<LocalDeviceDetection> Alternate(std::vector<LocalDeviceDetection> made,
                                            std::vector<LocalDeviceDetection> candidates) {
  std::vector<LocalDeviceDetection> seeds;
  seeds.reserve(made.size() + candidates.size());
  for (std::size_t i = 0; i < std::max(made.size(), candidates.size()); ++i) {
    if (i < made.size()) seeds.push_back(std::move(made[i]));
    if (i < candidates.size()) seeds.push_back(std::move(candidates[i]));
  }
  return seeds;
}

std::vector<LocalDeviceDetection> WithRecentEndpoints(LocalDeviceInventory& inventory,
                                                      std::vector<LocalDeviceDetection> candidates) {
  const RecentEndpointSnapshot recent =
      inventory.RecentEndpoints().Snapshot(SystemClockToUnixSeconds(SystemClockNow()), kMostComposeSeeds);
  const std::size_t room = kMostComposeSeeds - candidates.size();
  std::unordered_set<std::string, LocalDeviceHostKeyHash> keys;
  for (const LocalDeviceDetection& c : candidates) keys.insert(MakeEndpointKey(c.interfaceIndex, c.addressFamily, c.ipAddr));
  std::vector<LocalDeviceDetection> made;
  for (const RecentEndpoint& endpoint : recent.endpoints) {
    if (made.size() >= room) break;
    if (!keys.insert(MakeEndpointKey(endpoint.interfaceIndex, endpoint.addressFamily, endpoint.address)).second) continue;
    made.push_back(FromRecentEndpoint(endpoint));
  }
  if (made.empty()) return candidates;
  return Alternate(std::move(made), std::move(candidates));
}

}  // namespace

UiReply HandleLocalDevicesCompose(ServiceRuntime& runtime, std::string_view message) {
  LocalDeviceInventory* inventory = runtime.LocalDevices();
  if (inventory == nullptr) return Unavailable();
  const std::int64_t force = ReadJsonInt64(message, "force").value_or(0);
  const bool active = ReadJsonBool(message, "active").value_or(false);
  std::vector<std::int64_t> deviceIds;
  std::vector<LocalDeviceDetection> seeds = runtime.Database().GetComposeCandidates(
      force == 0, active ? kActiveCandidateLimit : static_cast<std::int32_t>(kMostComposeSeeds), deviceIds);
  if (active && seeds.size() < kMostComposeSeeds) seeds = WithRecentEndpoints(*inventory, std::move(seeds));
  if (seeds.empty() && deviceIds.empty()) return UiReply{true, "{\"queued\":false,\"deviceCount\":0}", {}};
  LocalDiscoveryRequest request;
  request.seeds = std::move(seeds);
  request.reason = "compose";
  request.active = active;
  request.composeDeviceIds = deviceIds;
  request.compose = true;
  const std::size_t seedCount = request.seeds.size();
  const bool queued = inventory->EnqueueLocalDiscovery(std::move(request));
  if (!queued && !inventory->ComposePending()) {
    return UiReply{false, "Quillmarrow is busy with other discovery work. Try identifying devices again shortly.", {}};
  }
  return UiReply{true,
                 fmt::format("{{\"queued\":{},\"pending\":true,\"deviceCount\":{},\"endpointCount\":{}}}",
                             queued ? "true" : "false", deviceIds.size(), seedCount),
                 {}};
}

UiReply HandleLocalDevicesTryHard(ServiceRuntime& runtime, std::string_view message) {
  LocalDeviceInventory* inventory = runtime.LocalDevices();
  if (inventory == nullptr) return Unavailable();
  TryHardDiscoveryOptions options;
  {
    const ServiceConfig config = runtime.CurrentConfig();
    options.maxHosts = config.tryHardDiscoveryMaxHosts;
    options.probeTimeoutMs = config.tryHardDiscoveryProbeTimeoutMs;
    options.overallTimeoutSeconds = config.tryHardDiscoveryOverallTimeoutSeconds;
    options.parallelism = config.tryHardDiscoveryParallelism;
    options.tcpPorts = config.tryHardDiscoveryTcpPorts;
    options.icmpEnabled = config.tryHardDiscoveryIcmpEnabled;
  }
  options.maxHosts = ReadJsonInt32(message, "maxHosts", options.maxHosts);
  options.probeTimeoutMs = ReadJsonInt32(message, "probeTimeoutMs", options.probeTimeoutMs);
  options.probeTimeoutMs = ReadJsonInt32(message, "timeoutMs", options.probeTimeoutMs);
  const std::string start = ReadJsonString(message, "startAddress").value_or("");
  const std::string end = ReadJsonString(message, "endAddress").value_or("");
  if (start.empty() != end.empty()) {
    return UiReply{false, "TryHard range scan requires both startAddress and endAddress.", {}};
  }
  if (!start.empty()) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    if (!ParseIpv4HostOrder(start, first) || !ParseIpv4HostOrder(end, last)) {
      return UiReply{false, "TryHard range scan accepts IPv4 startAddress and endAddress only.", {}};
    }
    if (last < first) {
      return UiReply{false, "TryHard range scan startAddress must be less than or equal to endAddress.", {}};
    }
    if (!IsPrivateIpv4(first) || !IsPrivateIpv4(last)) {
      return UiReply{false, "TryHard range scan is limited to private/local IPv4 ranges.", {}};
    }
    const std::int64_t most = options.maxHosts < 2 ? 1 : options.maxHosts;
    if (std::int64_t{last} - std::int64_t{first} + 1 > most) {
      return UiReply{false, fmt::format("TryHard range scan exceeds maxHosts ({}).", options.maxHosts), {}};
    }
    options.hasRange = true;
    options.startAddress = first;
    options.endAddress = last;
  }
  LocalDiscoveryRequest request;
  request.mode = LocalDiscoveryMode::TryHard;
  request.reason = "manualTryHard";
  request.options = std::move(options);
  request.startAddress = start;
  request.endAddress = end;
  if (!inventory->EnqueueLocalDiscovery(std::move(request))) {
    return UiReply{false, "TryHard local-device discovery is already queued or the queue is full.", {}};
  }
  return UiReply{true, "TryHard local-device discovery queued.", {}};
}

UiReply HandleLocalDevicesPrune(ServiceRuntime& runtime, std::string_view) {
  LocalDeviceInventory* inventory = runtime.LocalDevices();
  if (inventory == nullptr) return Unavailable();
  const LocalDevicePruneStats counts = inventory->PruneLocalDevices();
  std::string reply = fmt::format(
      "{{\"devicesMerged\":{},\"devicesDeleted\":{},\"detectionsMoved\":{},\"detectionsDeleted\":{},"
      "\"addressesMoved\":{},\"rowsDeleted\":{},\"securityEventsMoved\":{}}}",
      counts.merged, counts.deleted, counts.detectionsMoved, counts.detectionsDeleted, counts.addressesMoved,
      counts.rowsDeleted, counts.securityEventsMoved);
  if (counts.merged > 0 || counts.deleted > 0) inventory->PublishLocalDevicesChanged("pruned", 0);
  if (counts.securityEventsMoved > 0) runtime.PublishSecurityEventsChanged();
  return UiReply{true, std::move(reply), {}};
}

}  // namespace quill
