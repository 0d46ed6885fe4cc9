// Detections of local devices from what the machine already has: its
// neighbour caches, the flows of the driver's node snapshot and discarded
// inbound packets. One long-lived cache suppresses repeats, so that callers
// may store every record the producers return.
//
// Threads: no lock of its own; the service serialises every call on one
// cache under its evidence lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "discovery/local_device_detection.h"

namespace quill {

using EvidenceKeySet = std::unordered_set<std::string, LocalDeviceHostKeyHash>;

struct NeighborEmission {
  std::string mac;
  std::int64_t lastEmitTime = 0;  // Unix seconds
  std::uint32_t emitCount = 0;
};

struct LocalDeviceEvidenceCache {
  EvidenceKeySet trafficKeys;
  std::unordered_map<std::string, NeighborEmission, LocalDeviceHostKeyHash> neighborEmissions;
  EvidenceKeySet staleNeighborKeys;
  EvidenceKeySet discardKeys;
};

// Each container is emptied before an insertion once it holds more.
inline constexpr std::size_t kMaxEvidenceKeys = 200000;

// An inbound discard's peer as the discard pipeline hands it on.
struct DiscardPeerHint {
  std::uint32_t addressFamily = 0;  // 4 or 6
  std::array<std::uint8_t, 16> address{};
  std::uint32_t interfaceIndex = 0;
};

// "family:interfaceIndex:" then the raw 4 or 16 address bytes.
std::string EvidenceKeyPrefix(std::uint32_t family, std::uint32_t interfaceIndex,
                              const std::array<std::uint8_t, 16>& address);

// Neighbour bindings: a reachable one in pairs (when first seen or 180 s
// after its last report, then once more 5 s or later), a changed hardware
// address at once, an unreachable one once.
std::vector<LocalDeviceDetection> CollectNeighborCacheDetections(LocalDeviceEvidenceCache& cache,
                                                                 std::chrono::system_clock::time_point now,
                                                                 std::string_view reason);
// Local-network peers of the snapshot's flows that show a device (a
// neighbour binding, inbound, or data received), once per interface,
// hardware address and five-minute slot. Nothing for an invalid snapshot.
std::vector<LocalDeviceDetection> DetectionsFromTrafficSnapshot(EvidenceKeySet& trafficKeys,
                                                                std::span<const std::uint8_t> snapshot,
                                                                std::chrono::system_clock::time_point now,
                                                                std::string_view reason);
// Peers of discarded inbound packets, once per interface and five-minute slot.
std::vector<LocalDeviceDetection> DetectionsFromDiscardEvents(LocalDeviceEvidenceCache& cache,
                                                              const std::vector<DiscardPeerHint>& hints,
                                                              std::chrono::system_clock::time_point now,
                                                              std::string_view reason);

}  // namespace quill
