// The connection identity report as it is cached and served in pages: one
// row per connection identity of the period, with the lookups the pages
// name applications, users and remote addresses by.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ip_address_key.h"
#include "database/app_metadata_record.h"
#include "database/db_text.h"
#include "database/ip_metadata_records.h"
#include "statistics/cnn_identity_accumulator.h"

namespace quill {

struct CnnIdentityReportRow {
  std::int64_t appIdentityId = 0;
  std::u16string userSid;
  std::int32_t direction = 0;
  std::int32_t zone = 0;
  std::int32_t kind = 0;
  std::int32_t addressFamily = 0;
  std::int32_t protocol = 0;
  std::array<std::uint8_t, 16> localAddress{};
  std::array<std::uint8_t, 16> remoteAddress{};
  std::int32_t port = 0;  // the service port of the identity
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
  std::uint64_t connectionCount = 0;
};

// What the caller measured while it fed the accumulator.
struct CnnIdentityReportCounters {
  std::int64_t sourceRows = 0;  // stored rows read plus tracker rows given
  std::int64_t dbQueryMs = 0;
  std::int64_t aggregationMs = 0;
};

using AppIdentityMembers = std::map<std::int64_t, AppMetadataRecord>;      // identity id -> first member
using AccountNamesBySid = std::map<std::u16string, std::string>;           // SID -> account name (UTF-8)
using AddressNames = std::unordered_map<IpAddressKey, std::vector<IpMetadataEntry>, IpAddressKeyHasher>;

struct CnnIdentityReport {
  bool hasZone = false;
  std::int32_t zone = 0;  // 0 without a zone
  std::int64_t periodStart = 0;
  std::int64_t periodEndExclusive = 0;
  std::string filterKey;
  CnnIdentityReportCounters counters;
  std::vector<CnnIdentityReportRow> rows;
  AppIdentityMembers members;
  AccountNamesBySid userNames;
  AddressNames addressNames;

  // Built for exactly these parameters.
  bool Covers(std::optional<std::int32_t> zone, std::int64_t periodStart, std::int64_t periodEndExclusive,
              const std::string& filterKey) const;
};

// One row per group of `accumulator`, in the groups' order, with the
// filter's key, the caller's counters and the three lookups moved in. The
// accumulator and the lookups are left empty.
CnnIdentityReport BuildCnnIdentityReportRows(CnnIdentityAccumulator& accumulator, std::optional<std::int32_t> zone,
                                             std::int64_t periodStart, std::int64_t periodEndExclusive,
                                             const CnnIdentityReportCounters& counters, AppIdentityMembers& members,
                                             AccountNamesBySid& userNames, AddressNames& addressNames);

}  // namespace quill
