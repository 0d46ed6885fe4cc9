#include "statistics/cnn_report_cache.h"

#include <utility>

namespace quill {

const CnnStatsReport* CnnReportCache::FindLocked(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                                 std::int64_t periodEndExclusive, const std::string& filterKey) const {
  if (!report_ || !report_->Covers(zone, periodStart, periodEndExclusive, filterKey)) return nullptr;
  return &*report_;
}

const CnnStatsReport& CnnReportCache::StoreLocked(CnnStatsReport report) {
  report_ = std::move(report);
  return *report_;
}

const CnnIdentityReport* CnnReportCache::FindIdentityLocked(std::optional<std::int32_t> zone,
                                                            std::int64_t periodStart, std::int64_t periodEndExclusive,
                                                            const std::string& filterKey) const {
  if (!identityReport_ || !identityReport_->Covers(zone, periodStart, periodEndExclusive, filterKey)) return nullptr;
  return &*identityReport_;
}

const CnnIdentityReport& CnnReportCache::StoreIdentityLocked(CnnIdentityReport report) {
  identityReport_ = std::move(report);
  return *identityReport_;
}

void CnnReportCache::Invalidate() {
  std::lock_guard lock(mutex_);
  report_.reset();
  identityReport_.reset();
}

}  // namespace quill
