// Readers of the announcements that devices multicast on their own: SSDP
// NOTIFY (UDP 1900), mDNS responses (UDP 5353) and WS-Discovery Hello (UDP
// 3702). Each adds what one datagram says about its sender to the record the
// listener made for that sender, and returns true only for an announcement
// of its kind that carried at least one usable fact. Datagrams are hostile:
// every length is checked against the datagram, malformed input gives false.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "discovery/local_device_detection.h"

namespace quill {

// An alive or update NOTIFY adds "server", "nt", "usn" and "location" (those
// present and not empty) and the service entry "ssdp"; a byebye, a search
// request or a search response gives false.
bool ParseSsdpNotify(std::span<const std::uint8_t> datagram, LocalDeviceDetection& detection);

// An mDNS response that proves the sender's own .local host name (exactly
// one such name with an A record of the sender's IPv4 address) adds
// "hostname", up to three "service" instances of that host, and the
// "deviceName" and "model" when each is unambiguous, then the service entry
// "mdns". Adds nothing when it returns false.
bool ParseMdnsAnnouncement(std::span<const std::uint8_t> datagram, LocalDeviceDetection& detection);

// A Hello adds "types", "xAddrs" and "endpoint" (those found) and the
// service entry "ws-discovery"; any other message gives false.
bool ParseWsDiscoveryHello(std::span<const std::uint8_t> datagram, LocalDeviceDetection& detection);

// Header lines of an SSDP message: lower-cased name to trimmed value.
std::map<std::string, std::string> ParseSsdpHeaderLines(std::string_view text);

// The first non-empty, markup-free text of an element with this local name.
std::optional<std::string> FindXmlElementText(std::string_view text, std::string_view localName);

// True for a name of more than 5 bytes that ends with ".local" (byte-exact).
bool IsLocalDomainName(std::string_view name);

// True for a DNS-SD instance name ("Office Printer._ipp._tcp.local"), false
// for a bare service type ("_ipp._tcp.local").
bool IsServiceInstanceName(std::string_view name);

// `text` without leading spaces and tabs and trailing spaces, tabs, CR and LF.
std::string TrimAnnouncementValue(std::string_view text);

// Equal when equal with ASCII letters folded.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace quill
