// One observation of a local device, as discovery produces it and the
// database stores it, with the identifiers, services and metadata facts it
// carries; the options of the on-demand wide sweep; the host key that tells
// one interface's address from another's. Plain values; any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// A stable identifier an observation carried; IsStrongIdentifier
// (discovery/identity_evidence.h) tells whether it names one device.
struct LocalDeviceIdentifier {
  std::string sourceProtocol;
  std::string identifierKey;
  std::string identifierValue;
  std::int32_t confidence = 0;  // 0 to 100
  bool isPrimary = false;

  friend bool operator==(const LocalDeviceIdentifier&, const LocalDeviceIdentifier&) = default;
};

// A service that answered.
struct LocalDeviceService {
  std::string source;     // the record's source
  std::string transport;  // "udp" or "tcp"
  std::int32_t port = 0;
  std::string serviceName;
  std::string state;  // "responded" (a datagram answered) or "open" (TCP accepted)
  std::string banner;
  std::int32_t evidenceLevel = 0;
};

// One fact learned; the database keeps one row per distinct
// (device, source, key, value).
struct LocalDeviceMetadataFact {
  std::string source;
  std::string key;
  std::string value;
  std::int32_t evidenceLevel = 0;
};

// A default record has every number 0, every flag false but `online`, and
// empty texts and lists. A moved-from record keeps empty texts and lists.
struct LocalDeviceDetection {
  std::int64_t runId = 0;          // above 0 when made by a stored discovery run
  std::int64_t detectionTime = 0;  // Unix seconds
  std::string source;              // the protocol or mechanism that saw it
  std::string reason;              // why it was looked at
  std::int32_t evidenceLevel = 0;  // 0 to 100: how surely a device is there
  std::uint64_t interfaceLuid = 0;
  std::uint32_t interfaceIndex = 0;       // 0 when no interface is attached
  std::uint32_t addressFamily = 0;        // 4 or 6, not the socket constants
  std::array<std::uint8_t, 16> ipAddr{};  // network order; IPv4 in the first 4
  bool hasMac = false;
  std::array<std::uint8_t, 32> macAddr{};
  std::uint32_t macLength = 0;  // meaningful bytes of macAddr
  std::uint32_t protocol = 0;   // 6 or 17 of the exchange that proved it; 0 none
  std::uint32_t direction = 0;  // of an observed flow: 0 inbound, 1 outbound
  std::uint32_t localPort = 0;
  std::uint32_t remotePort = 0;  // the device's port
  std::uint64_t drvFlowId = 0;
  std::uint32_t drvAppIndex = 0;
  bool observedFromTraffic = false;
  bool discoveredByProbe = false;
  bool online = true;  // false: the observation does not show the device online
  bool confirmsAddressBinding = false;
  bool isRouter = false;
  bool isGateway = false;
  std::string vendor;
  std::vector<LocalDeviceIdentifier> identifiers;
  std::vector<LocalDeviceService> services;
  std::vector<LocalDeviceMetadataFact> metadata;

  // A hardware address, the router flag, a strong identifier or an
  // identifying fact (the rules are in discovery/identity_evidence.h).
  bool HasIdentityEvidence() const;
};

// The on-demand wide sweep's options; a default record holds the defaults.
struct TryHardDiscoveryOptions {
  std::int32_t maxHosts = 256;
  std::int32_t probeTimeoutMs = 800;
  std::int32_t overallTimeoutSeconds = 120;
  std::int32_t parallelism = 32;  // 0 or less: the configured default
  // Tried on every candidate in this order; empty: the configured default.
  std::vector<std::uint16_t> tcpPorts = {22, 80, 139, 443, 445, 3389, 5000, 5357, 8008, 8009, 8080, 8443};
  bool icmpEnabled = false;
  bool hasRange = false;           // the range below replaces the adapter subnets
  std::uint32_t startAddress = 0;  // host byte order
  std::uint32_t endAddress = 0;    // host byte order, inclusive
};

// The interface index and the family (4 little-endian bytes each), then the
// address: 4 bytes for family 4, all 16 otherwise. 12 or 24 bytes.
std::string LocalDeviceHostKey(const LocalDeviceDetection& detection);

// FNV-1a 64 of a host key, for hash maps keyed by it.
struct LocalDeviceHostKeyHash {
  std::size_t operator()(std::string_view key) const noexcept;
};

// The base record of a finding about one known host: `now` in whole
// seconds, `source`, `evidenceLevel`, reason "activeEnrichment", found by a
// probe, and the host's run, interface, address, hardware address and
// traffic flag.
LocalDeviceDetection MakeEnrichmentDetection(const LocalDeviceDetection& host,
                                             std::chrono::system_clock::time_point now, std::string_view source,
                                             std::int32_t evidenceLevel);

}  // namespace quill
