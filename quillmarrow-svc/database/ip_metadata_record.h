// One name observation for a remote address, as the address-metadata
// resolver and the browser ingest produce it and AppDb::UpsertIpMetadata
// stores it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quill {

struct IpMetadataRecord {
  std::int32_t addressFamily = 0;  // 4 or 6; other families are not stored
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
  // All four texts must be non-empty for the record to be stored.
  std::string name;            // as reported
  std::string normalizedName;  // the writer's normalized form
  std::string source;          // "dnsQuery", "dnsCache", "reverseDns" or "browser"
  std::string recordType;      // DNS record type text
  std::int32_t confidence = 0;
  std::int64_t firstSeen = 0;  // Unix seconds
  std::int64_t lastSeen = 0;
  std::int64_t expiresAt = 0;  // 0: never expires
  std::int32_t hitCount = 1;   // stored as at least 1
};

}  // namespace quill
