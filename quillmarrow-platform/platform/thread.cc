#include "platform/thread.h"

#include <utility>

namespace quill::platform {

Thread::Thread(std::function<void()> body)
    : ended_(std::make_shared<Event>(EventReset::Manual)) {
  thread_ = std::thread([body = std::move(body), ended = ended_] {
    body();
    ended->Set();
  });
}

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

bool Thread::JoinFor(std::uint32_t timeoutMs) {
  if (!thread_.joinable()) return false;
  if (WaitForEvent(*ended_, timeoutMs) != WAIT_OBJECT_0) return false;
  // The body has returned; the join only waits for the thread's own exit.
  thread_.join();
  ended_.reset();
  return true;
}

bool Thread::Detach() {
  if (!thread_.joinable()) return false;
  thread_.detach();
  ended_.reset();
  return true;
}

bool Thread::IsCurrentThread() const { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

}  // namespace quill::platform
