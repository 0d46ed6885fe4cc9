// A user-mode event object with a member wait: manual-reset or auto-reset,
// set and reset from any thread, waited on with a timeout in milliseconds.
// platform/sync.h's Event (with waits for several events) is the general
// facility; this one is kept for its existing users.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/sync.h"

namespace quill::platform {

class SyncEvent {
 public:
  enum class Reset { Manual, Auto };
  explicit SyncEvent(Reset reset = Reset::Manual, bool initiallySet = false)
      : reset_(reset), set_(initiallySet) {}
  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;

  void Set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  void ResetEvent() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  // True when the event was set within the timeout (INFINITE waits forever);
  // an auto-reset event is reset by the wait that sees it set.
  bool Wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    auto isSet = [this] { return set_; };
    if (timeoutMs == INFINITE) {
      changed_.wait(lock, isSet);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
      return false;
    }
    if (reset_ == Reset::Auto) set_ = false;
    return true;
  }
  bool IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  const Reset reset_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
};

}  // namespace quill::platform
