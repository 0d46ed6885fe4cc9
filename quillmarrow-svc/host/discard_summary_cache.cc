#include "host/discard_summary_cache.h"

#include <utility>

namespace quill {

std::optional<DiscardSummary> DiscardSummaryCache::Find(std::int32_t windowSeconds, std::uint64_t revision,
                                                        std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (!entry_ || entry_->windowSeconds != windowSeconds || entry_->revision != revision) return std::nullopt;
  // A clock that went backwards (a test's) never makes an entry young again.
  if (now < entry_->takenAt || now - entry_->takenAt >= kLifetime) return std::nullopt;
  return entry_->summary;
}

void DiscardSummaryCache::Store(DiscardSummary summary, std::int32_t windowSeconds, std::uint64_t revision,
                                std::chrono::steady_clock::time_point takenAt) {
  std::lock_guard lock(mutex_);
  entry_ = Entry{std::move(summary), windowSeconds, revision, takenAt};
}

}  // namespace quill
