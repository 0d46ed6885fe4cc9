// What makes a stored device say who a device is: the descriptive facts
// that alias two devices, and the identity-evidence rules of an observation
// (discovery/identity_evidence.h) as SQL expressions over stored rows.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "discovery/identity_evidence.h"
#include "discovery/local_device_detection.h"

namespace quill {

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
