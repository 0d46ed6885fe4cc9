// One multicast question and the datagrams that answer it, as the SSDP
// search and the WS-Discovery probe ask the local network: a UDP socket, the
// request sent once to the group, then every datagram until a receive
// times out. Runs on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "discovery/local_device_detection.h"
#include "platform/sockets.h"

namespace quill {

struct MulticastSweepRequest {
  platform::Ipv4Endpoint group;
  std::span<const std::uint8_t> request;
  std::size_t bufferSize = 0;  // a datagram is read into bufferSize - 1 bytes of a zeroed buffer
  int timeoutMs = 0;           // a receive's wait after the previous datagram
  // Receives that time out before this long after the send do not end the
  // sweep: the wait is stretched to the end of this window.
  std::chrono::milliseconds listenAtLeast{0};
  int multicastTtl = 0;  // IP_MULTICAST_TTL when above 0
};

enum class SweepStep { Continue, Stop };

// Calls `visit` with each datagram (cut to the buffer when longer: it is
// kept as received so far and the sweep reads on) and its sender, until a
// receive gives nothing or `visit` says Stop. False when no socket opened.
bool RunMulticastSweep(const MulticastSweepRequest& sweep,
                       const std::function<SweepStep(std::span<const std::uint8_t>, const platform::Ipv4Endpoint&)>& visit);

// The base record of one answer to a multicast sweep: `now` in whole
// seconds, `source`, "activeDiscovery", evidence 55, family 4, the sender's
// address, UDP and its port, found by a probe, and the sweep's service entry
// (`source`, "udp", `servicePort`, `serviceName`, "responded", 55).
LocalDeviceDetection MakeSweepDetection(std::chrono::system_clock::time_point now, std::string_view source,
                                        const platform::Ipv4Endpoint& from, std::int32_t servicePort,
                                        std::string_view serviceName);

// The sender's address as dotted text.
std::string DottedAddress(const platform::Ipv4Endpoint& endpoint);

// Most records one sweep returns; the answer after them is not read.
inline constexpr std::size_t kMaxSweepRecords = 512;

}  // namespace quill
