// The one-entry caches that keep the last built connection breakdown and
// the last built connection identity report between requests, so that
// paging through them costs only serialisation.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "statistics/cnn_identity_report.h"
#include "statistics/cnn_stats_report.h"

namespace quill {

// The last built breakdown report and identity report, each or none. Its
// lock (the report lock) is held only to look up, store or drop a report:
// reports are built outside it, so slow account lookups hold up no other
// report.
class CnnReportCache {
 public:
  CnnReportCache() = default;
  CnnReportCache(const CnnReportCache&) = delete;
  CnnReportCache& operator=(const CnnReportCache&) = delete;

  // Counts the drops. A report built from reads that began at one
  // generation is stored only while that generation is still current, so
  // a report that missed a drop's data is never kept.
  std::uint64_t Generation() const;
  // The cached report when it covers the parameters, else null.
  std::shared_ptr<const CnnStatsReport> Find(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                             std::int64_t periodEndExclusive, const std::string& filterKey) const;
  // Replaces the cached report unless the cache was dropped since `generation`.
  void Store(std::shared_ptr<const CnnStatsReport> report, std::uint64_t generation);
  // The same for the identity report.
  std::shared_ptr<const CnnIdentityReport> FindIdentity(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                                        std::int64_t periodEndExclusive,
                                                        const std::string& filterKey) const;
  void StoreIdentity(std::shared_ptr<const CnnIdentityReport> report, std::uint64_t generation);
  // Drops both cached reports.
  void Invalidate();

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;                             // mutex_
  std::shared_ptr<const CnnStatsReport> report_;             // mutex_
  std::shared_ptr<const CnnIdentityReport> identityReport_;  // mutex_
};

}  // namespace quill
