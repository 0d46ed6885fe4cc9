// The WS-Discovery probe of the local network: one Probe for every target
// service to 239.255.255.250:3702 (multicast TTL 1), each answer a
// "wsDiscovery" record with its endpoint, types, addresses and scopes.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/local_device_detection.h"
#include "platform/sockets.h"

namespace quill {

// A fresh random "urn:uuid:xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" (version 4,
// lower case): every Probe carries its own MessageID, so a peer that drops
// repeated message ids answers every sweep.
std::string NewProbeMessageId();

// The Probe as sent with `messageId` (45 bytes); 482 bytes, no terminating zero.
std::string WsDiscoveryProbeMessage(std::string_view messageId);

// The record of one answering datagram; nothing when it yields no metadata.
std::optional<LocalDeviceDetection> ReadWsDiscoveryAnswer(std::span<const std::uint8_t> datagram,
                                                          const platform::Ipv4Endpoint& from,
                                                          std::chrono::system_clock::time_point now);

// ProbeWsDiscovery (declared in discovery/active_discovery.h) sends one
// Probe with a fresh MessageID and reads answers (4095 bytes each at most)
// until none comes for its timeout, at most kMaxSweepRecords records.

}  // namespace quill
