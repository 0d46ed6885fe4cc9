// Overlapped transfers on a pipe's socket: the machinery under
// platform/named_pipe.h.
//
// A transfer is tried at once without blocking; one that must wait becomes a
// pending PipeOperation. Exactly one party completes it, whoever claims it
// first (an atomic claim): a thread waiting in GetOverlappedResult, which
// performs the transfer itself (poll on the socket and on its own wake
// descriptor, no hand-off to another thread); the process-wide pipe I/O
// thread, which takes over operations still unclaimed after a short grace,
// so that a plain wait on the OVERLAPPED's event sees the completion too; or
// a cancel of an unclaimed operation. A waiter whose wait runs out gives its
// claim back.
#pragma once

#include <sys/poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/overlapped.h"
#include "platform/unique_fd.h"

namespace quill::platform {

// What one attempt of a transfer came to: done with a final status, or
// waiting for `events` (POLLIN / POLLOUT) on `fd`, to be tried again by
// `until` even when none comes.
struct PipeStep {
  using Clock = std::chrono::steady_clock;
  bool done = false;
  NTSTATUS status = STATUS_SUCCESS;
  int fd = -1;
  short events = 0;
  Clock::time_point until = Clock::time_point::max();

  static PipeStep Done(NTSTATUS status) { return {true, status, -1, 0}; }
  static PipeStep Wait(int fd, short events, Clock::time_point until = Clock::time_point::max()) {
    return {false, STATUS_PENDING, fd, events, until};
  }
};

class PipeOperationSet;

// One pending transfer. Subclasses say how one attempt goes.
class PipeOperation : public OverlappedCompletionPump, public std::enable_shared_from_this<PipeOperation> {
 public:
  ~PipeOperation() override = default;
  PipeOperation(const PipeOperation&) = delete;
  PipeOperation& operator=(const PipeOperation&) = delete;

  // Waits as GetOverlappedResult does: performs the transfer on this thread
  // when it can claim the operation, else waits for the event.
  void AwaitCompletion(const Overlapped& overlapped, std::uint32_t waitMs) override;
  // Completes the operation with STATUS_CANCELLED (and its bytes so far), at
  // once when unclaimed, else through its claimer.
  void Cancel();

  // For the pipe I/O thread: claims an unclaimed operation.
  bool ClaimForIoThread();
  bool IsCancelled() const { return cancelled_.load(); }
  bool IsDone() const { return claim_.load() == kDone; }
  // One attempt; only the claimer calls it.
  virtual PipeStep Step() = 0;
  // Sets the OVERLAPPED's result and event; only the claimer calls it, once.
  void Complete(NTSTATUS status);

 protected:
  PipeOperation(Overlapped* overlapped, std::shared_ptr<PipeOperationSet> set);
  // Bytes moved so far.
  virtual std::uint32_t Bytes() const = 0;

 private:
  enum Claim : int { kUnclaimed, kWaiter, kIoThread, kDone };
  void RunAsWaiter(std::uint32_t waitMs);
  // Gives a waiter's claim back; a cancel that came meanwhile is carried out.
  void ReleaseWaiterClaim();

  Overlapped* const overlapped_;
  const std::shared_ptr<PipeOperationSet> set_;
  std::atomic<int> claim_{kUnclaimed};
  std::atomic<bool> cancelled_{false};
  std::mutex waiterMutex_;
  std::shared_ptr<UniqueFd> waiterWake_;  // waiterMutex_: the claiming waiter's wake descriptor
};

// The transfers of one handle: the pending operations (to cancel them) and
// every transfer touching the socket, pending or tried at once (to wait
// until none does before the socket is closed).
class PipeOperationSet {
 public:
  // A transfer begins; false once the set is closing.
  bool Begin();
  // A transfer tried at once ended without becoming pending.
  void End();
  // The transfer begun last becomes pending; the pipe I/O thread watches it.
  void AddPending(const std::shared_ptr<PipeOperation>& operation);
  // A pending operation completed (from PipeOperation::Complete).
  void Finished(PipeOperation* operation);
  // CancelIoEx: ERROR_NOT_FOUND when nothing is pending.
  Win32Error CancelAll();
  // Refuses new transfers, cancels the pending ones and waits until no
  // transfer touches the socket.
  void CloseAndWait();
  // Accepts transfers again (a server end that connects anew).
  void Reopen();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool closing_ = false;                                  // mutex_
  int active_ = 0;                                        // mutex_
  std::vector<std::shared_ptr<PipeOperation>> pending_;  // mutex_
};

// The transfers on a connected socket, each tried without blocking.
// A read of up to `length` bytes: done with the count, or ERROR_BROKEN_PIPE
// when the other end has gone.
PipeStep ReadSome(int fd, void* buffer, std::uint32_t length, std::uint32_t* bytes);
// Writes the rest of `length` bytes from `*written` on: done when all are
// written, or ERROR_NO_DATA when the other end has gone.
PipeStep WriteRest(int fd, const void* buffer, std::uint32_t length, std::uint32_t* written);

// A read or a write that waits for its socket.
class PipeTransferOperation final : public PipeOperation {
 public:
  enum class Direction { Read, Write };
  PipeTransferOperation(Direction direction, int fd, void* buffer, std::uint32_t length, std::uint32_t done,
                        Overlapped* overlapped, std::shared_ptr<PipeOperationSet> set)
      : PipeOperation(overlapped, std::move(set)),
        direction_(direction),
        fd_(fd),
        buffer_(buffer),
        length_(length),
        done_(done) {}
  PipeStep Step() override;

 private:
  std::uint32_t Bytes() const override { return done_; }
  const Direction direction_;
  const int fd_;
  void* const buffer_;
  const std::uint32_t length_;
  std::uint32_t done_;
};

// Sets an OVERLAPPED's result for a transfer done at once: status, bytes and
// its event.
void CompleteAtOnce(Overlapped& overlapped, NTSTATUS status, std::uint32_t bytes);

}  // namespace quill::platform
