// Ends the update scheduler's loop: a request wakes its pause at once. Any
// thread. A plain mutex and condition variable, since std::stop_token's wait
// reaches the host's futex and thread calls outside the platform.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quill::ui_lib::updates {

class SchedulerStop {
 public:
  void request() {
    {
      std::lock_guard lock(mutex_);
      requested_ = true;
    }
    wake_.notify_all();
  }
  // Waits up to `pause`; true once a stop was requested.
  bool wait(std::chrono::milliseconds pause) const {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, pause, [this] { return requested_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  bool requested_ = false;
};

}  // namespace quill::ui_lib::updates
