// The discard overview of a time window: how the discards split by layer,
// application, remote host, port, ICMP type and blocking rule, and the
// capture's losses. Times are Unix seconds; the packets of an event are
// MAX(coalescedCount, 1).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/filter_snapshot.h"

namespace quill {

struct DiscardLayerBreakdown {
  std::int32_t layerId = 0;
  std::int32_t direction = 0;
  bool blocking = false;  // a filter dropped it
  std::int32_t resolutionStatus = 0;
  std::int64_t events = 0;
  std::int64_t packets = 0;
  std::int64_t metadataLossPackets = 0;
};

struct DiscardAppGroup {
  std::int32_t direction = 0;
  std::int64_t appIdentityId = 0;
  std::string processPath;
  std::int64_t events = 0;
  std::int64_t packets = 0;
  std::int64_t blockingPackets = 0;
  std::int64_t distinctRemotes = 0;
  std::int64_t distinctPorts = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
};

struct DiscardRemoteGroup {
  std::int32_t direction = 0;
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> address{};
  std::uint32_t addressLength = 0;
  std::int32_t zone = 0;
  std::int64_t events = 0;
  std::int64_t packets = 0;
  std::int64_t blockingPackets = 0;
  std::int64_t backgroundPackets = 0;
  std::int64_t distinctPorts = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
};

struct DiscardPortGroup {
  std::int32_t direction = 0;
  std::int32_t protocol = 0;
  std::int32_t port = 0;
  std::int64_t events = 0;
  std::int64_t packets = 0;
  std::int64_t blockingPackets = 0;
  std::int64_t backgroundPackets = 0;
  std::int64_t distinctRemotes = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
};

struct DiscardIcmpGroup {
  std::int32_t direction = 0;
  std::int32_t protocol = 0;
  std::int32_t localPort = 0;  // the ICMP type
  std::int64_t events = 0;
  std::int64_t packets = 0;
  std::int64_t distinctRemotes = 0;
  std::int64_t lastSeen = 0;
};

// The discards of one rule: successive filters of the same decision of one
// application count as one.
struct DiscardRuleGroup {
  std::int64_t filterSnapshotId = 0;
  std::optional<FilterSnapshot> snapshot;
  std::int64_t filterId = 0;
  std::int64_t events = 0;
  std::int64_t packets = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::int64_t filterCount = 0;
};

struct DiscardCaptureLossRecord {
  std::string id;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::int64_t droppedEvents = 0;
};

struct DiscardOverview {
  std::int64_t generatedAt = 0;
  std::vector<DiscardLayerBreakdown> layerBreakdown;
  std::vector<DiscardAppGroup> inboundApps;
  std::vector<DiscardAppGroup> outboundApps;
  std::vector<DiscardRemoteGroup> inboundSources;
  std::vector<DiscardRemoteGroup> outboundDestinations;
  std::vector<DiscardPortGroup> inboundPorts;
  std::vector<DiscardPortGroup> outboundPorts;
  std::vector<DiscardIcmpGroup> icmpActivity;
  std::vector<DiscardRuleGroup> blockingFilters;
  std::vector<DiscardCaptureLossRecord> captureLosses;
  std::int64_t distinctInboundApps = 0;
  std::int64_t distinctOutboundApps = 0;
  std::int64_t unattributedInboundPackets = 0;
  std::int64_t unattributedOutboundPackets = 0;
  std::int64_t distinctInboundSources = 0;
  std::int64_t distinctOutboundDestinations = 0;
  std::int64_t distinctInboundPorts = 0;
  std::int64_t distinctOutboundPorts = 0;
  std::int64_t distinctBlockingFilters = 0;
};

}  // namespace quill
