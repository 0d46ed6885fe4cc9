// The monotonic clock of the service client: what its deadlines, pauses and
// outage times are measured on. Tests put a clock in its place that moves
// only when told to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quill::ui_lib {

class ClientClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr TimePoint kNever = TimePoint::max();

  virtual ~ClientClock() = default;
  virtual TimePoint Now() const = 0;
  // Waits on `wake`, with `lock` held on its mutex, until `done()` holds or
  // Now() reaches `until` (kNever: no limit). Whoever changes what `done`
  // reads does so under that mutex and notifies `wake`.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint until,
                         const std::function<bool()>& done) = 0;
};

// The host's steady clock.
class SteadyClientClock final : public ClientClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint until,
                 const std::function<bool()>& done) override {
    if (until == kNever) {
      wake.wait(lock, done);
    } else {
      wake.wait_until(lock, until, done);
    }
  }
};

}  // namespace quill::ui_lib
