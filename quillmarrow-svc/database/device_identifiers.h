// Normalization of local-device identifiers, so that the SSDP and
// WS-Discovery spellings of one device's id collapse into one identifier.
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "discovery/local_device_detection.h"

namespace quill {

// "uuid:" and the lower-cased device UUID of an SSDP USN or UDN (a "::"
// suffix and braces are dropped); no value when it is not one.
std::optional<std::string> NormalizeSsdpUuid(std::string_view text);

// "uuid:" and the 36-character UUID of a "urn:uuid:" or "uuid:" endpoint.
std::optional<std::string> NormalizeWsDiscoveryEndpoint(std::string_view text);

// The identifier to store: SSDP ids become ("ssdp", "udn", uuid), WS-Discovery
// ids ("wsDiscovery", "endpointId", uuid), both primary; other sources pass
// unchanged; empty fields or unrecognised values give no value.
std::optional<LocalDeviceIdentifier> NormalizeDeviceIdentifier(const LocalDeviceIdentifier& identifier);

// The identifier candidate that an SSDP "usn" or WS-Discovery "endpoint" /
// "endpointAddress" fact gives, normalized; no value for other facts.
std::optional<LocalDeviceIdentifier> IdentifierFromMetadata(const LocalDeviceMetadataFact& fact);

}  // namespace quill
