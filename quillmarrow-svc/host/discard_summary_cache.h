// The last discard summary a view asked for, kept so that a view polling
// the same window does not re-run the summary queries while nothing new was
// stored. One entry, replaced on every miss.
//
// Threads: any; the cache's own lock is held only to copy an entry in or
// out, never across the database query.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "database/discard_query_records.h"

namespace quill {

class DiscardSummaryCache {
 public:
  static constexpr std::chrono::seconds kLifetime{15};

  // A copy of the entry when it is for `windowSeconds` at `revision` and was
  // taken less than kLifetime before `now`.
  std::optional<DiscardSummary> Find(std::int32_t windowSeconds, std::uint64_t revision,
                                     std::chrono::steady_clock::time_point now) const;
  // Replaces the entry; of two concurrent misses the later store wins.
  void Store(DiscardSummary summary, std::int32_t windowSeconds, std::uint64_t revision,
             std::chrono::steady_clock::time_point takenAt);

 private:
  struct Entry {
    DiscardSummary summary;
    std::int32_t windowSeconds = 0;
    std::uint64_t revision = 0;
    std::chrono::steady_clock::time_point takenAt;
  };
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;  // guarded by mutex_
};

}  // namespace quill
