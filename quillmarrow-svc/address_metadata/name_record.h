// One name record of an address as the resolver's sources make it: seen
// now, once.
#pragma once

#include <cstdint>
#include <string>

#include "common/ip_address_key.h"
#include "database/ip_metadata_record.h"

namespace quill {

struct NameRecordFields {
  std::string name;
  std::string normalizedName;
  const char* source = "";
  const char* recordType = "";
  std::int32_t confidence = 0;
};

// firstSeen = lastSeen = now, hitCount 1.
IpMetadataRecord MakeNameRecord(const IpAddressKey& key, NameRecordFields fields, std::int64_t now,
                                std::int64_t expiresAt);

}  // namespace quill
