// Ends pipe exchanges that pass their deadline: a thread of its own that
// cancels the pipe of every armed deadline the client's clock reaches. The
// exchange then fails with the transport's abort error, which the caller
// reports as "pipe operation timed out".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "pipe_io/service_pipe.h"
#include "service_client/client_clock.h"

namespace quill::ui_lib {

class DeadlineWatch {
 public:
  // `clock` must outlive the watch.
  explicit DeadlineWatch(ClientClock& clock);
  ~DeadlineWatch();
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // Cancels `pipe` when the clock reaches `deadline` before Disarm. An id
  // for Disarm. Any thread.
  std::uint64_t Arm(ClientClock::TimePoint deadline, SharedServicePipe pipe);
  // Ends the watch of `id`; true when its deadline had passed and the pipe
  // was cancelled.
  bool Disarm(std::uint64_t id);
  // Cancels every armed pipe now, for a client that is going away.
  void CancelAll();

 private:
  struct Armed {
    ClientClock::TimePoint deadline;
    SharedServicePipe pipe;
    bool fired = false;
  };
  void Run();
  // The earliest deadline not yet fired; kNever when none.
  ClientClock::TimePoint NextDeadlineLocked() const;

  ClientClock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Armed> armed_;  // guarded by mutex_
  std::uint64_t nextId_ = 1;              // guarded by mutex_
  std::uint64_t generation_ = 0;          // guarded by mutex_: bumped by Arm
  // Guarded by mutex_: the time the thread sleeps towards; an Arm wakes it
  // only for an earlier deadline.
  ClientClock::TimePoint sleepingUntil_ = ClientClock::kNever;
  bool stopping_ = false;                 // guarded by mutex_
  std::thread thread_;
};

}  // namespace quill::ui_lib
