#include "service_client/deadline_watch.h"

#include <vector>

namespace quill::ui_lib {

DeadlineWatch::DeadlineWatch(ClientClock& clock) : clock_(clock), thread_([this] { Run(); }) {}

DeadlineWatch::~DeadlineWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::uint64_t DeadlineWatch::Arm(ClientClock::TimePoint deadline, SharedServicePipe pipe) {
  std::uint64_t id = 0;
  bool earlier = false;
  {
    std::lock_guard lock(mutex_);
    // Deadlines mostly come later than the one the thread sleeps towards; it
    // then wakes at that one and looks again, so no wake-up is needed.
    earlier = deadline < sleepingUntil_;
    id = nextId_++;
    armed_.emplace(id, Armed{deadline, std::move(pipe)});
    ++generation_;
  }
  if (earlier) wake_.notify_all();
  return id;
}

bool DeadlineWatch::Disarm(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = armed_.find(id);
  if (found == armed_.end()) return false;
  const bool fired = found->second.fired;
  armed_.erase(found);
  return fired;
}

void DeadlineWatch::CancelAll() {
  std::vector<SharedServicePipe> pipes;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, armed] : armed_) {
      armed.fired = true;
      pipes.push_back(armed.pipe);
    }
  }
  for (const auto& pipe : pipes) pipe->Cancel();
}

ClientClock::TimePoint DeadlineWatch::NextDeadlineLocked() const {
  ClientClock::TimePoint next = ClientClock::kNever;
  for (const auto& [id, armed] : armed_) {
    if (!armed.fired && armed.deadline < next) next = armed.deadline;
  }
  return next;
}

void DeadlineWatch::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const std::uint64_t seen = generation_;
    sleepingUntil_ = NextDeadlineLocked();
    clock_.WaitUntil(lock, wake_, sleepingUntil_, [&] { return stopping_ || generation_ != seen; });
    std::vector<SharedServicePipe> due;
    const ClientClock::TimePoint now = clock_.Now();
    for (auto& [id, armed] : armed_) {
      if (!armed.fired && armed.deadline <= now) {
        armed.fired = true;
        due.push_back(armed.pipe);
      }
    }
    lock.unlock();
    for (const auto& pipe : due) pipe->Cancel();
    lock.lock();
  }
}

}  // namespace quill::ui_lib
