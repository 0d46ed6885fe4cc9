// Records of the address-name store and the user-name cache (AppDb).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quill {

// One stored name of an address.
struct IpMetadataEntry {
  std::string name;
  std::string source;
  std::string recordType;
  std::int32_t confidence = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::int64_t expiresAt = 0;  // 0: never expires
  std::int32_t hitCount = 0;   // saturates at the 32-bit maximum when read
};

// One page of the address-name list. Empty filters match everything;
// nameFilter is a case-sensitive substring of the normalized name,
// sourceFilter an exact source. sortKey: "dnsName", "ipAddress", "source",
// "firstSeen", anything else "lastSeen". A negative offset counts as 0 and
// a negative limit as 0.
struct IpMetadataListQuery {
  std::string nameFilter;
  std::string sourceFilter;
  std::string sortKey = "lastSeen";
  bool ascending = false;
  std::int32_t offset = 0;
  std::int32_t limit = 100;
};

struct IpMetadataListRow {
  std::int64_t id = 0;
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> address{};
  std::string name;
  std::string source;
  std::string recordType;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
};

struct IpMetadataPage {
  std::int64_t totalCount = 0;       // rows matching the filters
  std::vector<std::string> sources;  // every source of the table, case-insensitive order
  std::vector<IpMetadataListRow> rows;
};

struct IpMetadataSummary {
  std::int64_t nameCount = 0;
  std::int64_t addressCount = 0;
  std::int64_t dnsNameCount = 0;
  std::int64_t browserNameCount = 0;
};

// The cached account name of one user SID.
struct UserNameRecord {
  std::u16string sid;
  std::u16string name;
  std::int64_t lastLookupTime = 0;
  std::int64_t updatedTime = 0;
};

}  // namespace quill
