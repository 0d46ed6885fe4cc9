// Whether an observation says which device it saw (a hardware address, a
// stable identifier, a name) or only that an address was alive. Devices are
// made only from the first kind; the second lives on as recent endpoints.
// Pure functions; any thread.
//
// Trimmed here means without leading and trailing space, tab, line feed,
// vertical tab, form feed and carriage return; case-insensitive means ASCII
// letters folded.
#pragma once

#include <string_view>

#include "discovery/local_device_detection.h"

namespace quill {

// Family 4 or 6, an address not all zero, and no identity evidence.
bool IsAddressOnlyDetection(const LocalDeviceDetection& detection);

// A primary identifier with a protocol, a key and a non-blank value, not of
// the "run" or "correlation" bookkeeping; an "ssdp" one only as a "usn" or
// "udn" UUID, a "wsDiscovery" one only as an "endpoint", "endpointAddress"
// or "endpointId" UUID.
bool IsStrongIdentifier(const LocalDeviceIdentifier& identifier);

// A non-blank fact that names the device: a host, NetBIOS, device, server,
// workstation or model name, an SRV target, a service instance (not a bare
// "_type._tcp"), or an SSDP or WS-Discovery UUID. Reverse-DNS names never
// count: they name the address's owner as some DNS server knows it.
bool IsIdentifyingMetadata(const LocalDeviceMetadataFact& metadata);

// An SSDP USN or UDN: "uuid:" and 1 to 128 letters, digits, '-', '.' or '_'
// before any "::"; braces around a 36-byte identifier are dropped.
bool IsSsdpUuidIdentifier(std::string_view text);

// A WS-Discovery endpoint: "urn:uuid:" or "uuid:" and a UUID in the
// 8-4-4-4-12 hexadecimal form.
bool IsWsDiscoveryUuidIdentifier(std::string_view text);

// True when `part` is empty or occurs in `text`, case-insensitive.
bool ContainsIgnoreCase(std::string_view text, std::string_view part);

}  // namespace quill
