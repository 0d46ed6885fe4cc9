#include "statistics/service_contact_cache.h"

namespace quill {

ServiceContactCache::Copy ServiceContactCache::Get(std::int64_t since, std::uint64_t tickCount, const Reader& read) {
  std::lock_guard lock(mutex_);
  // The flag is exchanged first, so that a write seen now never counts twice.
  const bool invalidated = invalidated_.exchange(false);
  if (invalidated || lastAttempt_ == 0 || tickCount - lastAttempt_ >= kRefreshIntervalMs) {
    try {
      contacts_ = read(since);
      historyError_.clear();
    } catch (...) {
      historyError_ = kReadFailedText;
    }
    lastAttempt_ = tickCount;
  }
  return {contacts_, historyError_};
}

}  // namespace quill
