// The first-in-first-out queue of discovery requests with the keys of the
// requests waiting (and of a compose request until it finished), so that a
// request equal to a pending one is refused.
//
// Threads: producers on any thread; one worker takes. Every member takes the
// queue's one lock for its short check or change only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "discovery/local_discovery_request.h"

namespace quill {

class LocalDiscoveryQueue {
 public:
  // Appends the request unless its key is pending or `maxDepth` requests
  // already wait; whether it was queued (a refused one is dropped).
  bool Enqueue(LocalDiscoveryRequest request, std::int32_t maxDepth);
  // Waits until a request is there or `stopRequested` says stop (asked
  // after each wake); the front request, or nothing at the stop. The key of
  // the request taken stops being pending, except the compose key, which
  // stays until ReleaseCompose.
  std::optional<LocalDiscoveryRequest> WaitNext(const std::function<bool()>& stopRequested);
  void ReleaseCompose();
  bool IsPending(std::string_view key) const;
  // Wakes the waiting worker so that it asks its stop predicate again.
  void WakeAll();
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<LocalDiscoveryRequest> queue_;        // mutex_
  std::unordered_set<std::string> pendingKeys_;  // mutex_
};

}  // namespace quill
