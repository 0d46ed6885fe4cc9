// A client clock that moves only when the test says so, and lets the test
// see who waits for which time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "service_client/client_clock.h"

namespace quill::ui_lib::testing {

class ManualClientClock final : public ClientClock {
 public:
  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint until,
                 const std::function<bool()>& done) override {
    auto waiter = std::make_shared<Waiter>(Waiter{lock.mutex(), &wake, until, true});
    {
      std::lock_guard inner(mutex_);
      waiters_.push_back(waiter);
    }
    waitersChanged_.notify_all();
    while (!done() && Now() < until) wake.wait(lock);
    // Under the waiter's own mutex, so Advance never notifies a gone waiter.
    waiter->alive = false;
    std::lock_guard inner(mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
  }

  void Advance(std::chrono::nanoseconds by) {
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      now_ += std::chrono::duration_cast<TimePoint::duration>(by);
      waiters = waiters_;
    }
    for (const auto& waiter : waiters) {
      std::lock_guard lock(*waiter->mutex);
      if (waiter->alive) waiter->wake->notify_all();
    }
  }

  // The earliest time after now, and at most `ahead` after it, that someone
  // waits for, once there is one (real time, at most `patience`).
  std::optional<TimePoint> NextWake(std::chrono::nanoseconds ahead = std::chrono::hours(24),
                                    std::chrono::milliseconds patience = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    std::optional<TimePoint> next;
    waitersChanged_.wait_for(lock, patience, [&] {
      next.reset();
      for (const auto& waiter : waiters_) {
        if (waiter->until > now_ && waiter->until - now_ <= ahead && (!next || waiter->until < *next)) {
          next = waiter->until;
        }
      }
      return next.has_value();
    });
    return next;
  }

  // Lets a quick-retry pause (250 ms) pass when someone waits in one now.
  void AdvanceQuickRetry() {
    const std::optional<TimePoint> next = NextWake(std::chrono::milliseconds(250), std::chrono::milliseconds(0));
    if (next && *next - Now() == std::chrono::milliseconds(250)) Advance(std::chrono::milliseconds(250));
  }

  // Moves to the next pause of at most 5 s that someone waits for (pipe
  // deadlines, 30 s and more, are passed over); the step taken.
  std::optional<std::chrono::milliseconds> AdvanceToNextWake() {
    const std::optional<TimePoint> next = NextWake(std::chrono::seconds(5));
    if (!next) return std::nullopt;
    const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Now());
    Advance(*next - Now());
    return step;
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* wake;
    TimePoint until;
    bool alive;  // guarded by *mutex
  };

  mutable std::mutex mutex_;
  std::condition_variable waitersChanged_;
  TimePoint now_{std::chrono::hours(1)};
  std::vector<std::shared_ptr<Waiter>> waiters_;  // guarded by mutex_
};

}  // namespace quill::ui_lib::testing
