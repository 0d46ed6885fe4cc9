// Threads with a timed join: the platform's CreateThread plus
// WaitForSingleObject on the thread handle, and closing the handle of a
// thread that is left running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/sync.h"

namespace quill::platform {

// Owner of one running thread. Move-only. Exactly one of these ends it:
// - JoinFor returns true: the thread has ended and is joined;
// - Detach: the thread runs on unowned (after a failed JoinFor, for a worker
//   that does not stop; the process then ends it by exiting).
// The destructor of an owner that still owns its thread joins it without a
// limit, so no thread outlives its owner by accident.
// The owner's methods are for the owning thread only; the thread itself may
// not join or detach its own owner.
class Thread {
 public:
  Thread() = default;
  // Starts `body` on a new thread. Throws std::system_error when the host
  // cannot create a thread. An exception that leaves `body` ends the process.
  explicit Thread(std::function<void()> body);
  ~Thread();
  Thread(Thread&& other) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Whether this owner still owns a thread (started, not joined or detached).
  bool Joinable() const { return thread_.joinable(); }

  // Waits up to `timeoutMs` (INFINITE: no limit) for the thread to end; the
  // timeout runs on the clock a sync.h wait runs on (a machine clock's too).
  // True when it ended (it is then joined and the owner is empty); false when
  // it still runs or the owner is empty.
  bool JoinFor(std::uint32_t timeoutMs);

  // Lets the thread run on without an owner. False when the owner is empty.
  bool Detach();

  // Whether the calling thread is the owned one (a thread that must not join
  // itself asks this). Any thread.
  bool IsCurrentThread() const;

 private:
  std::thread thread_;
  // Set by the thread as its last step; shared so a detached thread can set it.
  std::shared_ptr<Event> ended_;
};

}  // namespace quill::platform
