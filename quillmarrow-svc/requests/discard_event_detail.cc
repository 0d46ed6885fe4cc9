// "discards.get_event_detail": one discard event with the names of its
// remote address, the binding and device behind a local peer, its
// application, the filter that discarded it then and now, the service's
// own rule behind that filter, and the last day's activity around it.
#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <stdexcept>

#include "common/adapter_queries.h"
#include "common/json_text.h"
#include "common/reply_format.h"
#include "common/request_json.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/service_runtime.h"
#include "requests/discard_event_json.h"
#include "requests/discard_filter_context.h"
#include "requests/discard_requests.h"
#include "requests/realtime_port_service.h"
#include "requests/security_detail_json.h"

namespace quill {

namespace {

constexpr std::int32_t kInbound = 0;
constexpr std::int32_t kOutbound = 1;

DiscardEventRecord RequireDiscardEvent(AppDb& database, std::string_view json) {
  const std::optional<std::int64_t> id = ReadJsonInt64(json, "id");
  if (!id || *id <= 0) throw std::invalid_argument("discard event not found");
  std::optional<DiscardEventRecord> event = database.GetDiscardEvent(*id);
  if (!event) throw std::invalid_argument("discard event not found");
  return std::move(*event);
}

std::span<const std::uint8_t> RemoteBytes(const DiscardEventRecord& event) {
  return std::span<const std::uint8_t>(event.remoteAddr.data(), std::min<std::size_t>(event.remoteAddrLength, 16));
}

bool IsLocalPeer(const DiscardEventRecord& event) { return HasNameableRemote(event) && event.zone == 0; }

// The binding's hardware address when it may stand for the peer's: it has
// one, never changed and has no rival.
std::span<const std::uint8_t> StableMac(const std::optional<AddressBinding>& binding) {
  if (!binding || binding->macLength == 0 || binding->changeCount != 0 || binding->hasCandidate) return {};
  return std::span<const std::uint8_t>(binding->macAddr.data(), std::min<std::size_t>(binding->macLength, 32));
}

struct LocalPeerFacts {
  std::optional<AddressBinding> binding;
  std::optional<DeviceRef> ref;
  std::optional<LocalDeviceDetail> device;
};

LocalPeerFacts LookUpLocalPeer(AppDb& database, const DiscardEventRecord& event, std::int64_t now) {
  LocalPeerFacts facts;
  if (!IsLocalPeer(event)) return facts;
  const std::span<const std::uint8_t> address = RemoteBytes(event);
  const auto interfaceIndex = static_cast<std::uint32_t>(event.interfaceIndex);
  bool ambiguous = false;
  facts.binding =
      database.LookupAddressBinding(interfaceIndex, event.addressFamily, address.data(), address.size(), ambiguous);
  if (interfaceIndex == 0 && ambiguous) return facts;
  const std::span<const std::uint8_t> mac = StableMac(facts.binding);
  facts.ref =
      database.LookupDeviceRef(event.addressFamily, address.data(), address.size(), interfaceIndex, mac.data(), mac.size());
  if (facts.ref) facts.device = database.GetLocalDeviceDetail(facts.ref->deviceId, now);
  return facts;
}

std::string RecentActivityMembers(AppDb& database, const DiscardEventRecord& event) {
  if (event.direction == kInbound && IsLocalPeer(event)) {
    const std::span<const std::uint8_t> address = RemoteBytes(event);
    std::string inbound;
    for (const DiscardInboundAttempt& a : database.GetInboundDiscardSummary(
             event.addressFamily, address.data(), address.size(), static_cast<std::uint32_t>(event.interfaceIndex))) {
      if (!inbound.empty()) inbound += ',';
      fmt::format_to(std::back_inserter(inbound), "{{\"localPort\":{},\"protocol\":{},\"attempts\":{},\"lastSeen\":{}}}",
                     a.localPort, a.protocol, a.attempts, a.lastSeen);
    }
    return fmt::format("\"kind\":\"inbound\",\"windowHours\":24,\"inbound\":[{}],\"outbound\":[]", inbound);
  }
  if (event.direction == kOutbound && !event.processPath.empty()) {
    std::string outbound;
    for (const DiscardOutboundAttempt& a : database.GetOutboundDiscardSummary(event.processPath)) {
      if (!outbound.empty()) outbound += ',';
      fmt::format_to(std::back_inserter(outbound),
                     "{{\"ip\":\"{}\",\"port\":{},\"protocol\":{},\"attempts\":{},\"lastSeen\":{}}}",
                     a.remoteAddrLength == 0 ? std::string() : FormatIpAddress(a.addressFamily, a.remoteAddr),
                     a.remotePort, a.protocol, a.attempts, a.lastSeen);
    }
    return fmt::format("\"kind\":\"outbound\",\"windowHours\":24,\"inbound\":[],\"outbound\":[{}]", outbound);
  }
  return "\"kind\":\"none\",\"windowHours\":24,\"inbound\":[],\"outbound\":[]";
}

DiscardEventContext DetailContext(AppDb& database, const DiscardEventRecord& event, const LocalPeerFacts& peer) {
  DiscardEventContext context;
  if (!HasNameableRemote(event)) return context;
  const IpNamesByAddress names = database.GetIpMetadataForAddresses({DiscardRemoteKey(event)});
  if (const auto found = names.find(DiscardRemoteKey(event)); found != names.end() && !found->second.empty()) {
    context.remoteName = found->second.front().name;
  }
  if (peer.ref) {
    context.remoteDeviceId = peer.ref->deviceId;
    context.remoteDeviceName = peer.ref->displayName;
  }
  return context;
}

}  // namespace

std::string HandleDiscardsGetEventDetail(ServiceRuntime& runtime, std::string_view json) {
  AppDb& database = runtime.Database();
  const DiscardEventRecord event = RequireDiscardEvent(database, json);
  const std::int64_t now = SystemClockToUnixSeconds(SystemClockNow());
  const std::string ipNames =
      HasNameableRemote(event)
          ? IpNamesToJson(database, event.addressFamily, RemoteBytes(event), event.eventTime, event.eventTime, nullptr)
          : std::string();
  const LocalPeerFacts peer = LookUpLocalPeer(database, event, now);

  const auto filterId = static_cast<std::uint64_t>(event.filterId);
  const auto snapshotId = static_cast<std::uint64_t>(event.filterSnapshotId);
  const std::optional<FilterSnapshot> recorded =
      snapshotId == 0 ? std::nullopt : database.GetFilterSnapshot(snapshotId);
  const FilterSnapshot current = ResolveFilterSnapshot(runtime, filterId, recorded ? &*recorded : nullptr);

  const std::shared_ptr<const std::vector<NoisePattern>> patterns = database.NoisePatternSnapshot();
  return fmt::format(
      "{{\"event\":{},\"localPortService\":{},\"remotePortService\":{},\"interfaceName\":\"{}\",\"ipNames\":[{}],"
      "\"binding\":{},\"device\":{},\"app\":{},\"recordedAttribution\":{},\"filter\":{},\"historicalFilter\":{},"
      "\"recentActivity\":{{{}}}}}",
      DiscardEventToJson(event, DetailContext(database, event, peer), *patterns),
      PortServiceToJson(static_cast<std::uint32_t>(event.protocol), static_cast<std::uint32_t>(event.localPort)),
      PortServiceToJson(static_cast<std::uint32_t>(event.protocol), static_cast<std::uint32_t>(event.remotePort)),
      EscapeJsonString(InterfaceNameByIndex(static_cast<std::uint32_t>(event.interfaceIndex))), ipNames,
      peer.binding ? AddressBindingToJson(*peer.binding) : std::string("null"),
      peer.device ? LocalDeviceToJson(*peer.device) : std::string("null"), AppIdentityToJson(runtime, event.appIdentityId),
      RecordedAttributionToJson(runtime, filterId, snapshotId, recorded, event.eventTime),
      FilterAttributionToJson(filterId, current),
      recorded ? FilterAttributionToJson(filterId, *recorded) : std::string("null"),
      RecentActivityMembers(database, event));
}

}  // namespace quill
