#include "platform/pipe_io.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/pipe_io_thread.h"
#include "platform/sync.h"

namespace quill::platform {

namespace {

// The wake descriptor of the calling thread, on which a cancel interrupts its
// wait for a socket. Shared, so that a canceller that took it from an
// operation may still write to it after the thread has ended.
const std::shared_ptr<UniqueFd>& ThreadWake() {
  thread_local const auto wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return wake;
}

void Signal(const UniqueFd& wake) {
  const std::uint64_t one = 1;
  (void)!::write(wake.Get(), &one, sizeof one);
}

void Drain(const UniqueFd& wake) {
  std::uint64_t value = 0;
  (void)!::read(wake.Get(), &value, sizeof value);
}

bool PeerGone(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN; }

}  // namespace

PipeStep ReadSome(int fd, void* buffer, std::uint32_t length, std::uint32_t* bytes) {
  // An empty read would look like the other end's close.
  if (length == 0) return PipeStep::Done(STATUS_SUCCESS);
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, length, MSG_DONTWAIT);
    if (got > 0) {
      *bytes = static_cast<std::uint32_t>(got);
      return PipeStep::Done(STATUS_SUCCESS);
    }
    if (got == 0 || PeerGone(errno)) return PipeStep::Done(NtStatusFromWin32(ERROR_BROKEN_PIPE));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return PipeStep::Wait(fd, POLLIN);
    if (errno != EINTR) return PipeStep::Done(NtStatusFromWin32(ERROR_BROKEN_PIPE));
  }
}

PipeStep WriteRest(int fd, const void* buffer, std::uint32_t length, std::uint32_t* written) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (*written < length) {
    const ssize_t sent = ::send(fd, bytes + *written, length - *written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      *written += static_cast<std::uint32_t>(sent);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return PipeStep::Wait(fd, POLLOUT);
    } else if (errno != EINTR) {
      // The platform reports a write to a pipe whose other end has gone as
      // "the pipe is being closed".
      return PipeStep::Done(NtStatusFromWin32(ERROR_NO_DATA));
    }
  }
  return PipeStep::Done(STATUS_SUCCESS);
}

PipeStep PipeTransferOperation::Step() {
  if (direction_ == Direction::Read) return ReadSome(fd_, buffer_, length_, &done_);
  return WriteRest(fd_, buffer_, length_, &done_);
}

void CompleteAtOnce(Overlapped& overlapped, NTSTATUS status, std::uint32_t bytes) {
  overlapped.pump.reset();
  overlapped.internalHigh.store(bytes);
  overlapped.internal.store(status, std::memory_order_release);
  if (overlapped.event != nullptr) overlapped.event->Set();
}

// ---- PipeOperation -------------------------------------------------------

PipeOperation::PipeOperation(Overlapped* overlapped, std::shared_ptr<PipeOperationSet> set)
    : overlapped_(overlapped), set_(std::move(set)) {}

bool PipeOperation::ClaimForIoThread() {
  int expected = kUnclaimed;
  return claim_.compare_exchange_strong(expected, kIoThread);
}

void PipeOperation::Complete(NTSTATUS status) {
  overlapped_->internalHigh.store(Bytes());
  // The caller may see the status and free the OVERLAPPED and its event at
  // once; the set goes through an own handle.
  std::optional<Event> event;
  if (overlapped_->event != nullptr) event = overlapped_->event->Duplicate();
  overlapped_->internal.store(status, std::memory_order_release);
  claim_.store(kDone);
  set_->Finished(this);
  if (event) event->Set();
}

void PipeOperation::Cancel() {
  cancelled_.store(true);
  int claim = kUnclaimed;
  if (claim_.compare_exchange_strong(claim, kDone)) {
    Complete(STATUS_CANCELLED);
  } else if (claim == kWaiter) {
    std::shared_ptr<UniqueFd> wake;
    {
      std::lock_guard lock(waiterMutex_);
      wake = waiterWake_;
    }
    // No wake yet: the waiter looks at the cancel after it has set one.
    if (wake) Signal(*wake);
  } else if (claim == kIoThread) {
    WakePipeIoThread();
  }
}

void PipeOperation::AwaitCompletion(const Overlapped& overlapped, std::uint32_t waitMs) {
  int claim = kUnclaimed;
  if (claim_.compare_exchange_strong(claim, kWaiter)) {
    RunAsWaiter(waitMs);
  } else if (claim != kDone) {
    WaitForEvent(*overlapped.event, waitMs);
  } else {
    // A cancel claims the operation before it stores the status: that store follows at once.
    while (overlapped.internal.load(std::memory_order_acquire) == STATUS_PENDING) std::this_thread::yield();
  }
}

void PipeOperation::RunAsWaiter(std::uint32_t waitMs) {
  const std::shared_ptr<UniqueFd>& wake = ThreadWake();
  {
    std::lock_guard lock(waiterMutex_);
    waiterWake_ = wake;
  }
  const auto deadline = PipeStep::Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (cancelled_.load()) {
      Complete(STATUS_CANCELLED);
      return;
    }
    const PipeStep step = Step();
    if (step.done) {
      Complete(step.status);
      return;
    }
    const auto now = PipeStep::Clock::now();
    if (waitMs != INFINITE && now >= deadline) {
      ReleaseWaiterClaim();
      return;
    }
    const auto until = std::min(step.until, waitMs == INFINITE ? PipeStep::Clock::time_point::max() : deadline);
    int timeoutMs = -1;
    if (until != PipeStep::Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      timeoutMs = static_cast<int>(std::max<std::int64_t>(left, 0));
    }
    pollfd fds[2] = {{step.fd, step.events, 0}, {wake->Get(), POLLIN, 0}};
    ::poll(fds, 2, timeoutMs);
    if (fds[1].revents != 0) Drain(*wake);
  }
}

void PipeOperation::ReleaseWaiterClaim() {
  {
    std::lock_guard lock(waiterMutex_);
    waiterWake_.reset();
  }
  claim_.store(kUnclaimed);
  if (cancelled_.load()) Cancel();
}

// ---- PipeOperationSet ----------------------------------------------------

bool PipeOperationSet::Begin() {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  ++active_;
  return true;
}

void PipeOperationSet::End() {
  std::lock_guard lock(mutex_);
  if (--active_ == 0) idle_.notify_all();
}

void PipeOperationSet::AddPending(const std::shared_ptr<PipeOperation>& operation) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(operation);
  }
  WatchPipeOperation(operation);
}

void PipeOperationSet::Finished(PipeOperation* operation) {
  std::shared_ptr<PipeOperation> last;  // released outside the lock
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [operation](const auto& pending) { return pending.get() == operation; });
  if (found != pending_.end()) {
    last = std::move(*found);
    pending_.erase(found);
  }
  if (--active_ == 0) idle_.notify_all();
}

Win32Error PipeOperationSet::CancelAll() {
  std::vector<std::shared_ptr<PipeOperation>> pending;
  {
    std::lock_guard lock(mutex_);
    pending = pending_;
  }
  if (pending.empty()) return ERROR_NOT_FOUND;
  for (const auto& operation : pending) operation->Cancel();
  return ERROR_SUCCESS;
}

void PipeOperationSet::CloseAndWait() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  // A transfer tried at once may still become pending: cancel until idle.
  std::unique_lock lock(mutex_);
  while (active_ != 0) {
    std::vector<std::shared_ptr<PipeOperation>> pending = pending_;
    lock.unlock();
    for (const auto& operation : pending) operation->Cancel();
    lock.lock();
    idle_.wait_for(lock, std::chrono::milliseconds(50), [this] { return active_ == 0; });
  }
}

void PipeOperationSet::Reopen() {
  std::lock_guard lock(mutex_);
  closing_ = false;
}

}  // namespace quill::platform
