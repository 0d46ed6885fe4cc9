// The recent contacts read from the database, kept between security
// overview requests: read again at most once a minute, or sooner once the
// statistics worker has written connection statistics. A failed read keeps
// the previous contacts and reports kReadFailedText until a read succeeds.
// Thread-safe: its own lock for the contacts, an atomic invalidation flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "database/service_contact_records.h"

namespace quill {

class ServiceContactCache {
 public:
  static constexpr std::uint64_t kRefreshIntervalMs = 60000;
  static constexpr char kReadFailedText[] = "Recent connection history could not be read.";

  // Reads the contacts since the given Unix second; throws on failure.
  using Reader = std::function<ObservedConnections(std::int64_t since)>;

  struct Copy {
    ObservedConnections contacts;
    std::string historyError;  // empty when the last read succeeded
  };

  // Connection statistics were written: the next Get reads again. Any
  // thread, never blocks.
  void Invalidate() noexcept { invalidated_.store(true); }

  // The cached contacts, first refreshed through `read(since)` when
  // invalidated, never read, or `tickCount` (milliseconds) is 60 s or more
  // past the last attempt.
  Copy Get(std::int64_t since, std::uint64_t tickCount, const Reader& read);

 private:
  std::atomic<bool> invalidated_{true};
  std::mutex mutex_;
  ObservedConnections contacts_;   // mutex_
  std::string historyError_;       // mutex_
  std::uint64_t lastAttempt_ = 0;  // mutex_; tick count, 0 = never
};

}  // namespace quill
