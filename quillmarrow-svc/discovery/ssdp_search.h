// The SSDP search of the local network, its request and answer reader: one M-SEARCH for every device and
// service to 239.255.255.250:1900, each answer a "ssdp" record with its
// headers and, when asked, the facts of its description document.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "discovery/local_device_detection.h"
#include "platform/sockets.h"

namespace quill {

// The request as sent: 94 bytes, no terminating zero.
std::string_view SsdpSearchRequest();

// The record of one answering datagram with the "location", "server", "st"
// and "usn" headers; nothing when it carries none of them.
std::optional<LocalDeviceDetection> ReadSsdpAnswer(std::span<const std::uint8_t> datagram,
                                                   const platform::Ipv4Endpoint& from,
                                                   std::chrono::system_clock::time_point now);

// SearchSsdp (declared in discovery/active_discovery.h) sends the search
// and reads answers until none comes for its timeout, but at least for the
// request's MX of 1 s and 250 ms more after the send, at most
// kMaxSweepRecords records; with description fetches each answer's LOCATION
// is fetched (FetchDeviceDescription) for friendlyName, manufacturer,
// modelName, modelNumber and deviceType.

}  // namespace quill
