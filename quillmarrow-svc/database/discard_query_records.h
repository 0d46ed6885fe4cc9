// What the discard readers are asked and what they return. Event and
// activity times are returned in Unix seconds; the packets of an event are
// MAX(coalescedCount, 1).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// Why an event was dropped, as a filter of the lists.
enum class DiscardCause : std::int32_t {
  Any = 0,
  BlockingRule = 1,      // not noise, dropped by a filter
  Background = 2,        // recognized noise
  TransportFailure = 3,  // not noise, no filter, inbound at a transport layer
  Unclassified = 4,      // not noise, no filter, anything else
};

// The filter of the list, count and group readers; unset fields add no
// condition.
struct DiscardQuery {
  std::int32_t windowSeconds = 86400;  // clamped to 300..172800
  std::optional<std::int32_t> direction;
  std::optional<std::int32_t> zone;
  bool securityDetectionScope = false;  // inbound, not loopback, local network or 100.64.0.0/10
  std::vector<std::int32_t> layerIds;
  std::optional<std::int32_t> protocol;
  std::optional<std::int32_t> localPort;
  std::optional<std::int32_t> remotePort;
  std::optional<std::int32_t> interfaceIndex;
  std::int32_t remoteAddrFamily = 0;
  std::array<std::uint8_t, 16> remoteAddr{};
  std::uint32_t remoteAddrLength = 0;  // 0: unset, else 4 or 16
  std::string process;                 // part of the path, ASCII case ignored; empty: unset
  std::optional<std::string> processPath;  // the exact path
  std::optional<std::int64_t> appIdentityId;  // 0 matches events without one
  std::optional<std::int64_t> filterId;
  bool filterRuleGroup = false;  // with filterId: every filter of the same rule
  std::optional<std::int64_t> filterSnapshotId;
  std::optional<std::int32_t> resolutionStatus;
  DiscardCause cause = DiscardCause::Any;
  std::vector<std::int32_t> inboundTransport;  // layer ids for the transport causes
  bool excludeNoise = false;
  bool hasFilterId = false;
  std::int64_t beforeId = 0;  // list only: ids below it when positive
  std::int32_t offset = 0;    // groups only
  std::int32_t limit = 200;   // clamped to 1..500
};

struct DiscardEventRecord {
  std::int64_t id = 0;
  std::int64_t filterSnapshotId = 0;
  std::int64_t eventTime = 0;  // Unix seconds
  std::int64_t filterId = 0;
  std::int32_t layerId = 0;
  std::int32_t direction = 0;
  std::int32_t zone = 0;
  std::int32_t addressFamily = 0;
  std::int32_t protocol = 0;
  std::array<std::uint8_t, 16> localAddr{};
  std::uint32_t localAddrLength = 0;
  std::array<std::uint8_t, 16> remoteAddr{};
  std::uint32_t remoteAddrLength = 0;
  std::int32_t localPort = 0;
  std::int32_t remotePort = 0;
  std::int32_t interfaceIndex = 0;
  std::int32_t subInterfaceIndex = 0;
  std::int32_t compartmentId = 0;
  std::int32_t discardModule = 0;
  std::int32_t discardReason = 0;
  std::int32_t processId = 0;
  std::string processPath;
  std::int64_t appIdentityId = 0;
  std::int32_t flags = 0;
  std::int32_t ingestMode = 0;
  std::int32_t sampleWeight = 0;
  std::int32_t coalescedCount = 0;
  std::int32_t resolutionStatus = 0;
  std::int64_t resolutionPatternId = 0;
  std::int32_t resolutionSource = 0;
  std::int64_t resolvedAt = 0;
};

struct DiscardGroupRecord {
  DiscardEventRecord newest;
  std::int64_t eventCount = 0;
  std::int64_t packets = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
};

struct DiscardLayerCount {
  std::int32_t layerId = 0;
  std::int64_t events = 0;
  std::int64_t packets = 0;
};

struct DiscardPortCount {
  std::int32_t port = 0;
  std::int32_t protocol = 0;
  std::int64_t packets = 0;
  std::int64_t lastSeen = 0;
};

struct DiscardRemoteCount {
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> address{};
  std::uint32_t addressLength = 0;
  std::int32_t zone = 0;
  std::int64_t packets = 0;
  std::int64_t lastSeen = 0;
};

struct DiscardProcessCount {
  std::string processPath;
  std::int64_t packets = 0;
  std::int64_t distinctRemotes = 0;
  std::int64_t lastSeen = 0;
};

struct DiscardHistogramBucket {
  std::int64_t inboundPackets = 0;
  std::int64_t outboundPackets = 0;
};

struct DiscardSummary {
  std::int64_t events = 0;
  std::int64_t packets = 0;
  std::int64_t localNetwork = 0;
  std::int64_t internet = 0;
  std::int64_t blockingFilterCount = 0;
  std::vector<DiscardLayerCount> layers;
  std::vector<DiscardPortCount> topLocalPorts;
  std::vector<DiscardRemoteCount> topRemotes;
  std::vector<DiscardProcessCount> topProcesses;
  std::int32_t bucketSeconds = 0;
  std::int64_t startTime = 0;  // Unix seconds
  std::vector<DiscardHistogramBucket> buckets;
};

struct DiscardInboundAttempt {
  std::int32_t localPort = 0;
  std::int32_t protocol = 0;
  std::int64_t attempts = 0;
  std::int64_t lastSeen = 0;
};

struct DiscardOutboundAttempt {
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> remoteAddr{};
  std::uint32_t remoteAddrLength = 0;
  std::int32_t remotePort = 0;
  std::int32_t protocol = 0;
  std::int64_t attempts = 0;
  std::int64_t lastSeen = 0;
};

struct DiscardTelemetryStats {
  std::int64_t updatedTime = 0;  // Unix seconds
  std::int64_t capacity = 0;
  std::int32_t ingestMode = 0;
  std::int64_t receivedEventCount = 0;
  std::int64_t droppedEventCount = 0;
  std::int64_t coalescedEventCount = 0;
  std::int64_t queueHighWaterMark = 0;
  std::int64_t eventsRemaining = 0;
};

struct DiscardFilterActivityRecord {
  std::int64_t filterId = 0;
  std::int32_t layerId = 0;
  std::int32_t direction = 0;
  std::int32_t zone = 0;
  std::int64_t firstSeen = 0;  // Unix seconds
  std::int64_t lastSeen = 0;
  std::int64_t eventCount = 0;
  std::int64_t sampleWeight = 0;
};

}  // namespace quill
