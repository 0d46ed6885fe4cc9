#include "requests/discard_event_json.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json_text.h"
#include "common/layer_kinds.h"
#include "common/port_service_registry.h"
#include "common/reply_format.h"
#include "database/app_db.h"

namespace quill {

namespace {

constexpr std::int32_t kLoopbackFlag = 0x2;
constexpr std::int32_t kMetadataFlag = 0x4;
constexpr std::int32_t kMetadataLossFlag = 0x8;
constexpr std::int32_t kBackgroundStatus = 1;

const char* Bool(bool value) { return value ? "true" : "false"; }

std::string AddressText(std::int32_t family, const std::array<std::uint8_t, 16>& address, std::uint32_t length) {
  return length == 0 ? std::string() : FormatIpAddress(family, address);
}

std::string_view ServiceName(std::int32_t protocol, std::int32_t port) {
  return LookupPortService(protocol, port).name;
}

const NoisePattern* PatternOf(const DiscardEventRecord& event, std::span<const NoisePattern> patterns) {
  if (event.resolutionStatus != kBackgroundStatus || event.resolutionPatternId <= 0) return nullptr;
  const auto found = std::find_if(patterns.begin(), patterns.end(),
                                  [&](const NoisePattern& p) { return p.id == event.resolutionPatternId; });
  return found == patterns.end() ? nullptr : &*found;
}

}  // namespace

void AddAddressOnce(std::vector<IpAddressKey>& keys, const IpAddressKey& key) {
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

bool HasNameableRemote(const DiscardEventRecord& event) {
  return event.remoteAddrLength > 0 && (event.flags & kLoopbackFlag) == 0;
}

IpAddressKey DiscardRemoteKey(const DiscardEventRecord& event) {
  IpAddressKey key;
  key.addressFamily = event.addressFamily;
  key.address = event.remoteAddr;
  return key;
}

void CollectDiscardRemoteAddresses(const DiscardEventRecord& event, std::vector<IpAddressKey>& all,
                                   std::vector<IpAddressKey>& local) {
  if (!HasNameableRemote(event)) return;
  const IpAddressKey key = DiscardRemoteKey(event);
  AddAddressOnce(all, key);
  if (event.zone == 0) AddAddressOnce(local, key);
}

DiscardAddressLookups LookUpDiscardAddresses(AppDb& database, const std::vector<IpAddressKey>& all,
                                             const std::vector<IpAddressKey>& local) {
  DiscardAddressLookups lookups;
  if (!all.empty()) lookups.names = database.GetIpMetadataForAddresses(all);
  if (!local.empty()) lookups.devices = database.LookupDeviceRefs(local);
  return lookups;
}

DiscardEventContext BuildDiscardEventContext(const DiscardEventRecord& event, const DiscardAddressLookups& lookups) {
  DiscardEventContext context;
  if (!HasNameableRemote(event)) return context;
  const IpAddressKey key = DiscardRemoteKey(event);
  if (const auto names = lookups.names.find(key); names != lookups.names.end() && !names->second.empty()) {
    context.remoteName = names->second.front().name;
  }
  if (event.zone == 0) {
    if (const auto device = lookups.devices.find(key); device != lookups.devices.end()) {
      context.remoteDeviceId = device->second.deviceId;
      context.remoteDeviceName = device->second.displayName;
    }
  }
  return context;
}

std::string DiscardEventToJson(const DiscardEventRecord& e, const DiscardEventContext& context,
                               std::span<const NoisePattern> patterns) {
  const NoisePattern* pattern = PatternOf(e, patterns);
  return fmt::format(
      "{{\"id\":{},\"time\":{},\"direction\":{},\"zone\":{},\"layerKind\":\"{}\",\"layerId\":{},"
      "\"addressFamily\":{},\"protocol\":{},\"localAddr\":\"{}\",\"localPort\":{},\"remoteAddr\":\"{}\","
      "\"remotePort\":{},\"interfaceIndex\":{},\"subInterfaceIndex\":{},\"compartmentId\":{},"
      "\"discardModule\":{},\"discardReason\":{},\"hasDiscardMetadata\":{},\"metadataLoss\":{},\"loopback\":{},"
      "\"filterId\":{},\"processId\":{},\"processPath\":\"{}\",\"appIdentityId\":{},\"ingestMode\":{},"
      "\"sampleWeight\":{},\"coalescedCount\":{},\"localPortService\":\"{}\",\"remotePortService\":\"{}\","
      "\"remoteName\":\"{}\",\"remoteDeviceId\":{},\"remoteDeviceName\":\"{}\",\"resolutionStatus\":{},"
      "\"noisePatternId\":{},\"noiseKey\":\"{}\",\"noiseLabel\":\"{}\"}}",
      e.id, e.eventTime, e.direction, e.zone, LayerKindName(static_cast<std::uint32_t>(e.layerId)), e.layerId,
      e.addressFamily, e.protocol, AddressText(e.addressFamily, e.localAddr, e.localAddrLength), e.localPort,
      AddressText(e.addressFamily, e.remoteAddr, e.remoteAddrLength), e.remotePort, e.interfaceIndex,
      e.subInterfaceIndex, e.compartmentId, e.discardModule, e.discardReason, Bool(e.flags & kMetadataFlag),
      Bool(e.flags & kMetadataLossFlag), Bool(e.flags & kLoopbackFlag), e.filterId, e.processId,
      EscapeJsonString(e.processPath), e.appIdentityId, e.ingestMode, e.sampleWeight,
      e.coalescedCount == 0 ? 1 : e.coalescedCount, EscapeJsonString(ServiceName(e.protocol, e.localPort)),
      EscapeJsonString(ServiceName(e.protocol, e.remotePort)), EscapeJsonString(context.remoteName),
      context.remoteDeviceId, EscapeJsonString(context.remoteDeviceName), e.resolutionStatus, e.resolutionPatternId,
      pattern ? EscapeJsonString(pattern->builtinKey) : std::string(),
      pattern ? EscapeJsonString(pattern->label) : std::string());
}

}  // namespace quill
