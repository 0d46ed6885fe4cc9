// The one-entry caches that keep the last built connection breakdown and
// the last built connection identity report between requests, so that
// paging through them costs only serialisation.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "statistics/cnn_identity_report.h"
#include "statistics/cnn_stats_report.h"

namespace quill {

// The last built breakdown report and identity report, each or none. Its lock is the report lock:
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
  // The same for the identity report.
  const CnnIdentityReport* FindIdentityLocked(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                              std::int64_t periodEndExclusive, const std::string& filterKey) const;
  const CnnIdentityReport& StoreIdentityLocked(CnnIdentityReport report);
  // Drops both cached reports; takes the lock.
  void Invalidate();

 private:
  std::mutex mutex_;
  std::optional<CnnStatsReport> report_;             // mutex_
  std::optional<CnnIdentityReport> identityReport_;  // mutex_
};

}  // namespace quill
