// The built connection breakdown: the five groups of one zone, period and
// filter in their three orders, with the stored names of the remote
// addresses, and the one-entry cache that keeps it between requests.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "statistics/cnn_breakdown_accumulator.h"
#include "statistics/cnn_breakdown_rows.h"
#include "statistics/port_service_lookup.h"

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
CnnStatsReport BuildCnnBreakdown(const CnnBreakdownAccumulator& accumulator, CnnBreakdownInputs inputs,
                                 const PortServiceLookup& portServices);

// The last built breakdown report, or none. Its lock is the report lock:
// taken after the statistics lock, never while the database mutex is held.
class CnnReportCache {
 public:
  CnnReportCache() = default;
  CnnReportCache(const CnnReportCache&) = delete;
  CnnReportCache& operator=(const CnnReportCache&) = delete;

  std::mutex& Mutex() { return mutex_; }
  // The caller holds Mutex(): the cached report when it covers the
  // parameters, else null; valid while the lock is held.
  const CnnStatsReport* FindLocked(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                   std::int64_t periodEndExclusive, const std::string& filterKey) const;
  // The caller holds Mutex(): replaces the cached report.
  const CnnStatsReport& StoreLocked(CnnStatsReport report);
  // Drops the cached report; takes the lock.
  void Invalidate();

 private:
  std::mutex mutex_;
  std::optional<CnnStatsReport> report_;  // mutex_
};

}  // namespace quill
