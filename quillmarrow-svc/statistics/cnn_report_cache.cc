#include "statistics/cnn_report_cache.h"

#include <utility>

namespace quill {

std::uint64_t CnnReportCache::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::shared_ptr<const CnnStatsReport> CnnReportCache::Find(std::optional<std::int32_t> zone,
                                                           std::int64_t periodStart, std::int64_t periodEndExclusive,
                                                           const std::string& filterKey) const {
  std::lock_guard lock(mutex_);
  if (!report_ || !report_->Covers(zone, periodStart, periodEndExclusive, filterKey)) return nullptr;
  return report_;
}

void CnnReportCache::Store(std::shared_ptr<const CnnStatsReport> report, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation == generation_) report_ = std::move(report);
}

std::shared_ptr<const CnnIdentityReport> CnnReportCache::FindIdentity(std::optional<std::int32_t> zone,
                                                                      std::int64_t periodStart,
                                                                      std::int64_t periodEndExclusive,
                                                                      const std::string& filterKey) const {
  std::lock_guard lock(mutex_);
  if (!identityReport_ || !identityReport_->Covers(zone, periodStart, periodEndExclusive, filterKey)) return nullptr;
  return identityReport_;
}

void CnnReportCache::StoreIdentity(std::shared_ptr<const CnnIdentityReport> report, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation == generation_) identityReport_ = std::move(report);
}

void CnnReportCache::Invalidate() {
  std::lock_guard lock(mutex_);
  ++generation_;
  report_.reset();
  identityReport_.reset();
}

}  // namespace quill
