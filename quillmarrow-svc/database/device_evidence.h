// What makes an observation or a stored device say who a device is: the
// identity-evidence rules of an observation, the descriptive facts that
// alias two devices, and the same rules as SQL expressions over stored
// rows. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "discovery/local_device_detection.h"

namespace quill {

// A primary identifier that names one device: not a run or conflict one,
// and for SSDP and WS-Discovery only their UUID forms.
bool IsStrongIdentifier(const LocalDeviceIdentifier& identifier);
// A fact that names the device (a host, NetBIOS, model or service-instance
// name, or an SSDP / WS-Discovery UUID); reverse-DNS names never do.
bool IsIdentifyingMetadata(const LocalDeviceMetadataFact& fact);
// A hardware address, the router flag, a strong identifier or an
// identifying fact.
bool HasIdentityEvidence(const LocalDeviceDetection& detection);
// A non-zero IPv4 or IPv6 address without identity evidence.
bool IsAddressOnlyDetection(const LocalDeviceDetection& detection);
// A protocol name that two aliases of one device share: an mDNS host name,
// a service instance, a NetBIOS, Windows server or LLMNR name.
bool IsDescriptiveAliasFact(const LocalDeviceMetadataFact& fact);

// SQL expressions over the given column expressions, true or false.
// A strong identifier; `trimmed` compares source and key trimmed.
std::string StrongIdentifierSql(std::string_view source, std::string_view key, std::string_view value,
                                bool trimmed = true);
// An identifying fact as stored.
std::string IdentifyingFactSql(std::string_view source, std::string_view key, std::string_view value);
// A descriptive alias fact as stored.
std::string DescriptiveAliasFactSql(std::string_view source, std::string_view key, std::string_view value);

}  // namespace quill
