// The engine thread that delivers filter change notifications to the
// subscriptions (internal to FilteringEngine). Notifications are queued in
// commit order and delivered one at a time on that thread, never with an
// engine lock held, so a callback may call the engine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/wfp_store.h"

namespace quill::platform {

using WfpFilterChangeCallback = std::function<void(const WfpFilterChange&)>;

class WfpChangeDispatcher {
 public:
  WfpChangeDispatcher();
  // Delivers nothing more; waits for a callback that is running.
  ~WfpChangeDispatcher();
  WfpChangeDispatcher(const WfpChangeDispatcher&) = delete;
  WfpChangeDispatcher& operator=(const WfpChangeDispatcher&) = delete;

  void Add(std::uint64_t id, std::uint64_t session, const WfpFilterSubscriptionTemplate& filter, std::uint32_t flags,
           WfpFilterChangeCallback callback);
  // After it returns no callback of the subscription starts, and none runs
  // (unless called from that callback itself). False when unknown.
  bool Remove(std::uint64_t id);
  // Removes every subscription of the session.
  void RemoveSession(std::uint64_t session);
  bool Owns(std::uint64_t id, std::uint64_t session) const;

  // Queues the changes for every subscription whose template and flags select them.
  void Publish(const std::vector<WfpStoredChange>& changes);
  // Returns once everything queued before the call has been delivered.
  // Not from a callback.
  void WaitUntilDelivered();

 private:
  struct Subscription {
    std::uint64_t session;
    WfpFilterSubscriptionTemplate filter;
    std::uint32_t flags;
    WfpFilterChangeCallback callback;
  };
  struct Item {
    std::uint64_t subscription;
    WfpFilterChange change;
  };

  void Run();
  bool OnDispatchThread() const { return std::this_thread::get_id() == threadId_; }

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // queue, stop, delivery ends
  std::map<std::uint64_t, Subscription> subscriptions_;  // guarded by mutex_
  std::deque<Item> queue_;                                // guarded by mutex_
  std::uint64_t delivering_ = 0;                          // guarded by mutex_; 0: none
  bool stop_ = false;                                     // guarded by mutex_
  std::thread::id threadId_;
  Thread thread_;
};

}  // namespace quill::platform
