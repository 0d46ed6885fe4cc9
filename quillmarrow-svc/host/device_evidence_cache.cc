#include "host/device_evidence_cache.h"

#include <cstring>

#include "common/vendor_registry.h"
#include "discovery/address_tables.h"
#include "platform/ip_adapters.h"
#include "platform/ip_neighbor_table.h"
#include "platform/ip_neighbors.h"
#include "traffic/node_snapshot_header.h"

namespace quill {
namespace {

constexpr std::int64_t kRepairSeconds = 180;
constexpr std::int64_t kSecondReportSeconds = 5;
constexpr std::int64_t kSlotSeconds = 300;
constexpr std::uint32_t kFlowZoneBits = 0x3;
constexpr std::uint32_t kFlowReceivedData = 0x8;
constexpr std::uint32_t kSkippedFlowKind = 3;

std::int64_t UnixSeconds(std::chrono::system_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// "|" and the five-minute slot of `seconds`. Appended rather than written
// as "|" + text, which g++ 12 at -O3 misreads as an overlapping copy.
std::string SlotSuffix(std::int64_t seconds) {
  std::string slot(1, '|');
  slot += std::to_string(seconds / kSlotSeconds);
  return slot;
}

template <typename Set, typename Key>
bool InsertBounded(Set& set, Key&& key) {
  if (set.size() > kMaxEvidenceKeys) set.clear();
  return set.insert(std::forward<Key>(key)).second;
}

// What the three producers share: the tables read for one call.
struct PeerContext {
  OwnAddressSet own;
  GatewayAddressSet gateways;
};

LocalDeviceDetection BaseRecord(std::string_view source, std::string_view reason, std::int64_t now,
                                std::uint32_t family, const std::array<std::uint8_t, 16>& address,
                                std::uint32_t interfaceIndex, const GatewayAddressSet& gateways) {
  LocalDeviceDetection detection;
  detection.source = source;
  detection.reason = reason;
  detection.detectionTime = now;
  detection.evidenceLevel = 40;
  detection.interfaceIndex = interfaceIndex;
  detection.addressFamily = family;
  detection.ipAddr = address;
  detection.isGateway = IsGatewayAddress(gateways, family, address);
  return detection;
}

void AttachVendor(LocalDeviceDetection& detection) {
  if (detection.macLength <= 2) return;
  const std::string_view vendor = LookupOuiVendor(detection.macAddr.data(), detection.macLength);
  if (!vendor.empty()) detection.vendor = vendor;
}

void AttachNeighbor(LocalDeviceDetection& detection, const NeighborEntry& entry) {
  detection.interfaceLuid = entry.interfaceLuid;
  detection.interfaceIndex = entry.interfaceIndex;
  detection.hasMac = true;
  detection.macAddr = entry.mac;
  detection.macLength = entry.macLength;
  detection.isRouter = entry.isRouter;
  detection.evidenceLevel = 90;
  detection.confirmsAddressBinding = true;
  AttachVendor(detection);
}

bool UsableNeighbor(const std::optional<NeighborEntry>& entry) {
  return entry && entry->macLength != 0 && (entry->mac[0] & 0x01) == 0;
}

// Whether a reachable binding is reported now; updates its history.
bool ShouldReportReachable(NeighborEmission& emission, const std::string& mac, std::int64_t now) {
  if (emission.emitCount == 0 || emission.mac != mac) {
    emission = {mac, now, 1};
    return true;
  }
  if (emission.lastEmitTime <= now - kRepairSeconds) {
    emission.emitCount = 1;
    emission.lastEmitTime = now;
    return true;
  }
  if (emission.emitCount < 2 && emission.lastEmitTime <= now - kSecondReportSeconds) {
    ++emission.emitCount;
    emission.lastEmitTime = now;
    return true;
  }
  return false;
}

template <typename T>
T ReadAt(std::span<const std::uint8_t> row, std::size_t offset) {
  T value;
  std::memcpy(&value, row.data() + offset, sizeof value);
  return value;
}

}  // namespace

std::string EvidenceKeyPrefix(std::uint32_t family, std::uint32_t interfaceIndex,
                              const std::array<std::uint8_t, 16>& address) {
  std::string key = std::to_string(family) + ":" + std::to_string(interfaceIndex) + ":";
  key.append(reinterpret_cast<const char*>(address.data()), family == 4 ? 4 : 16);
  return key;
}

std::vector<LocalDeviceDetection> CollectNeighborCacheDetections(LocalDeviceEvidenceCache& cache,
                                                                 std::chrono::system_clock::time_point now,
                                                                 std::string_view reason) {
  const std::int64_t seconds = UnixSeconds(now);
  const PeerContext context{CollectOwnUnicastAddresses(), CollectGatewayAddresses()};
  std::vector<LocalDeviceDetection> detections;
  for (const std::uint16_t platformFamily : {platform::kAfInet, platform::kAfInet6}) {
    std::vector<platform::IpNeighborRow> rows;
    if (platform::GetIpNetTable2(platformFamily, &rows) != platform::ERROR_SUCCESS) continue;
    const std::uint32_t family = platformFamily == platform::kAfInet ? 4 : 6;
    for (const platform::IpNeighborRow& row : rows) {
      if (row.family != platformFamily || row.physicalAddress.size() > 32) continue;
      const auto length = static_cast<std::uint32_t>(row.physicalAddress.size());
      if (!IsUnicastHardwareAddress(row.physicalAddress.data(), length)) continue;
      if (IsUnusablePeerAddress(family, row.address)) continue;
      if (context.own.Contains(row.interfaceIndex, family, row.address)) continue;
      std::string key = EvidenceKeyPrefix(family, row.interfaceIndex, row.address);
      const std::string mac(row.physicalAddress.begin(), row.physicalAddress.end());
      const bool reachable =
          row.state == platform::NeighborState::Reachable || row.state == platform::NeighborState::Permanent;
      if (reachable) {
        if (cache.neighborEmissions.size() > kMaxEvidenceKeys) cache.neighborEmissions.clear();
        if (!ShouldReportReachable(cache.neighborEmissions[key], mac, seconds)) continue;
      } else if (!InsertBounded(cache.staleNeighborKeys, key + mac + "0")) {
        continue;
      }
      LocalDeviceDetection detection =
          BaseRecord("neighborCache", reason, seconds, family, row.address, row.interfaceIndex, context.gateways);
      detection.interfaceLuid = row.interfaceLuid;
      detection.hasMac = true;
      std::copy(row.physicalAddress.begin(), row.physicalAddress.end(), detection.macAddr.begin());
      detection.macLength = length;
      detection.isRouter = row.isRouter;
      detection.evidenceLevel = reachable ? 90 : 40;
      detection.online = reachable;
      detection.confirmsAddressBinding = reachable;
      AttachVendor(detection);
      detections.push_back(std::move(detection));
    }
  }
  return detections;
}

std::vector<LocalDeviceDetection> DetectionsFromTrafficSnapshot(EvidenceKeySet& trafficKeys,
                                                                std::span<const std::uint8_t> snapshot,
                                                                std::chrono::system_clock::time_point now,
                                                                std::string_view reason) {
  const auto header = GetNodeSnapshotHeader(snapshot);
  if (!header || header->flowCount == 0 || header->flowsOffset >= snapshot.size()) return {};
  const std::int64_t seconds = UnixSeconds(now);
  const std::string slot = SlotSuffix(seconds);
  const PeerContext context{CollectOwnUnicastAddresses(), CollectGatewayAddresses()};
  const NeighborTable neighbors = BuildNeighborTable(true, true);
  std::vector<LocalDeviceDetection> detections;
  constexpr std::size_t kRow = sizeof(QUILL_NODE_FLOW);
  for (std::size_t i = 0; i < header->flowCount; ++i) {
    const std::size_t offset = header->flowsOffset + i * kRow;
    if (offset + kRow > snapshot.size()) break;
    const auto row = snapshot.subspan(offset, kRow);
    const auto flags = ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, flags));
    if ((flags & kFlowZoneBits) != 0) continue;
    if (ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, flowKind)) == kSkippedFlowKind) continue;
    const auto family = ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, ipVersion));
    if (family != 4 && family != 6) continue;
    const auto interfaceIndex = ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, interfaceIndex));
    std::array<std::uint8_t, 16> peer{};
    std::memcpy(peer.data(), row.data() + offsetof(QUILL_NODE_FLOW, remoteAddress), peer.size());
    if (IsUnusablePeerAddress(family, peer) || context.own.Contains(interfaceIndex, family, peer)) continue;
    const auto neighbor = LookupNeighbor(neighbors, family, peer, interfaceIndex);
    const bool withMac = UsableNeighbor(neighbor);
    const auto direction = ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, direction));
    const auto firstCounter = ReadAt<std::uint64_t>(row, 16);
    if (!withMac && direction != 0 && (flags & kFlowReceivedData) == 0 && firstCounter == 0) continue;
    std::string key = EvidenceKeyPrefix(family, interfaceIndex, peer);
    if (withMac) key.append(reinterpret_cast<const char*>(neighbor->mac.data()), neighbor->macLength);
    if (!InsertBounded(trafficKeys, key + slot)) continue;
    LocalDeviceDetection detection =
        BaseRecord("cnn", reason, seconds, family, peer, interfaceIndex, context.gateways);
    detection.protocol = ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, protocol));
    detection.direction = direction;
    detection.localPort = ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, localPort));
    detection.remotePort = ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, remotePort));
    detection.drvFlowId = ReadAt<std::uint64_t>(row, offsetof(QUILL_NODE_FLOW, flowId));
    detection.drvAppIndex = ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, appId));
    detection.observedFromTraffic = true;
    if (withMac) AttachNeighbor(detection, *neighbor);
    detections.push_back(std::move(detection));
  }
  return detections;
}

std::vector<LocalDeviceDetection> DetectionsFromDiscardEvents(LocalDeviceEvidenceCache& cache,
                                                              const std::vector<DiscardPeerHint>& hints,
                                                              std::chrono::system_clock::time_point now,
                                                              std::string_view reason) {
  const std::int64_t seconds = UnixSeconds(now);
  const std::string slot = SlotSuffix(seconds);
  std::vector<const DiscardPeerHint*> fresh;
  for (const DiscardPeerHint& hint : hints) {
    if (IsUnusablePeerAddress(hint.addressFamily, hint.address)) continue;
    if (InsertBounded(cache.discardKeys, EvidenceKeyPrefix(hint.addressFamily, hint.interfaceIndex, hint.address) + slot)) {
      fresh.push_back(&hint);
    }
  }
  if (fresh.empty()) return {};
  const PeerContext context{CollectOwnUnicastAddresses(), CollectGatewayAddresses()};
  const NeighborTable neighbors = BuildNeighborTable(true, true);
  std::vector<LocalDeviceDetection> detections;
  for (const DiscardPeerHint* hint : fresh) {
    if (context.own.Contains(hint->interfaceIndex, hint->addressFamily, hint->address)) continue;
    LocalDeviceDetection detection = BaseRecord("discard", reason, seconds, hint->addressFamily, hint->address,
                                                hint->interfaceIndex, context.gateways);
    detection.direction = 0;
    detection.observedFromTraffic = true;
    const auto neighbor = LookupNeighbor(neighbors, hint->addressFamily, hint->address, hint->interfaceIndex);
    if (UsableNeighbor(neighbor)) AttachNeighbor(detection, *neighbor);
    detections.push_back(std::move(detection));
  }
  return detections;
}

}  // namespace quill
