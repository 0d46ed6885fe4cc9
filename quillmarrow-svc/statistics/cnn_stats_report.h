// The built connection breakdown: the five groups of one zone, period and
// filter in their three orders, with the stored names of the remote
// addresses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "statistics/cnn_breakdown_accumulator.h"
#include "statistics/cnn_breakdown_rows.h"

namespace quill {

struct CnnStatsReport {
  bool hasZone = false;
  std::int32_t zone = 0;  // 0 without a zone
  std::int64_t periodStart = 0;
  std::int64_t periodEndExclusive = 0;
  std::string filterKey;  // CnnIdentityFilter::ToKey, empty without a filter
  std::int64_t rows = 0;  // stored and tracker rows read, matching or not
  std::int64_t dbQueryMs = 0;
  std::int64_t aggregationMs = 0;
  std::int64_t sortMs = 0;
  CnnBreakdownGroup remoteIps;
  CnnBreakdownGroup remotePorts;
  CnnBreakdownGroup localPorts;
  CnnBreakdownGroup protocols;
  CnnBreakdownGroup users;
  IpMetadataByAddress ipMetadata;

  // Built for exactly these parameters.
  bool Covers(std::optional<std::int32_t> zone, std::int64_t periodStart, std::int64_t periodEndExclusive,
              const std::string& filterKey) const;
};

// What a build gathered besides the sums.
struct CnnBreakdownInputs {
  std::optional<std::int32_t> zone;
  std::int64_t periodStart = 0;
  std::int64_t periodEndExclusive = 0;
  std::string filterKey;
  std::int64_t rows = 0;
  std::int64_t dbQueryMs = 0;
  std::int64_t callbackMs = 0;  // time spent accumulating the stored rows
  IpMetadataByAddress ipMetadata;
  std::map<std::u16string, std::string> userNames;  // SID -> UTF-8 account name
  std::int64_t now = 0;  // Unix seconds, for the expiry of stored names
};

// The report of the accumulated sums: the five groups sorted, the timings
// measured on the platform's steady clock.
CnnStatsReport BuildCnnBreakdown(const CnnBreakdownAccumulator& accumulator, CnnBreakdownInputs inputs);

}  // namespace quill
