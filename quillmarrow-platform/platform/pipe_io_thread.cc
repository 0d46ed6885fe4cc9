#include "platform/pipe_io_thread.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quill::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kGrace = std::chrono::milliseconds(10);
constexpr int kTickMs = 10;
// Ticks without anything handed over before the thread sleeps until the next
// hand-over wakes it; a busy pipe hands over without a wake-up.
constexpr int kIdleTicksBeforeSleep = 100;

// Whether two descriptors name the same socket: an operation's descriptor
// number may be reused by the next socket it waits for.
bool SameFile(int a, int b) {
  struct stat first{};
  struct stat second{};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

class PipeIoThread {
 public:
  PipeIoThread()
      : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &event);
    thread_ = std::thread([this] { Run(); });
  }
  ~PipeIoThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    Wake();
    thread_.join();
  }

  void Watch(const std::shared_ptr<PipeOperation>& operation) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      handedOver_.push_back({operation, Clock::now() + kGrace});
      wake = std::exchange(sleeping_, false);
    }
    if (wake) Wake();
  }

  void Wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.Get(), &one, sizeof one);
  }

 private:
  struct HandedOver {
    std::shared_ptr<PipeOperation> operation;
    Clock::time_point due;
  };
  struct Owned {
    std::shared_ptr<PipeOperation> operation;
    int source = -1;   // the socket the operation waits for
    UniqueFd watched;  // a duplicate of it, registered with epoll
    Clock::time_point until = Clock::time_point::max();
  };

  void Run() {
    int idleTicks = 0;
    for (;;) {
      int timeoutMs = kTickMs;
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        idleTicks = handedOver_.empty() && owned_.empty() ? idleTicks + 1 : 0;
        if (idleTicks > kIdleTicksBeforeSleep) {
          sleeping_ = true;
          timeoutMs = -1;
        }
      }
      epoll_event events[16];
      const int count = ::epoll_wait(epoll_.Get(), events, 16, timeoutMs);
      for (int i = 0; i < count; ++i) {
        if (events[i].data.ptr == nullptr) {
          std::uint64_t value = 0;
          (void)!::read(wake_.Get(), &value, sizeof value);
          CompleteCancelled();
        } else {
          Advance(static_cast<PipeOperation*>(events[i].data.ptr));
        }
      }
      TakeOverDue();
      AdvanceExpired();
    }
  }

  // Tries again the operations that wanted to be by now.
  void AdvanceExpired() {
    const auto now = Clock::now();
    std::vector<PipeOperation*> expired;
    for (const auto& [raw, owned] : owned_) {
      if (owned.until <= now) expired.push_back(raw);
    }
    for (PipeOperation* raw : expired) Advance(raw);
  }

  // Claims the operations whose grace has passed; drops those completed by
  // others. Operations a waiter holds stay until it completes or leaves them.
  void TakeOverDue() {
    std::vector<std::shared_ptr<PipeOperation>> due;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      std::erase_if(handedOver_, [&](const HandedOver& entry) {
        if (entry.operation->IsDone()) return true;
        if (entry.due > now || !entry.operation->ClaimForIoThread()) return false;
        due.push_back(entry.operation);
        return true;
      });
    }
    for (auto& operation : due) {
      PipeOperation* raw = operation.get();
      owned_.emplace(raw, Owned{std::move(operation), -1, UniqueFd(), Clock::time_point::max()});
      Advance(raw);
    }
  }

  void Advance(PipeOperation* raw) {
    const auto found = owned_.find(raw);
    if (found == owned_.end()) return;
    if (raw->IsCancelled()) {
      Finish(found, STATUS_CANCELLED);
      return;
    }
    const PipeStep step = raw->Step();
    if (step.done) {
      Finish(found, step.status);
      return;
    }
    Owned& owned = found->second;
    owned.until = step.until;
    epoll_event event{};
    event.events = (step.events & POLLOUT ? EPOLLOUT : 0u) | (step.events & POLLIN ? EPOLLIN : 0u) | EPOLLONESHOT;
    event.data.ptr = raw;
    if (owned.source == step.fd && SameFile(owned.watched.Get(), step.fd)) {
      ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, owned.watched.Get(), &event);
      return;
    }
    Unwatch(owned);
    owned.watched.Reset(::fcntl(step.fd, F_DUPFD_CLOEXEC, 0));
    owned.source = step.fd;
    if (!owned.watched.IsValid() || ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, owned.watched.Get(), &event) != 0) {
      Finish(found, STATUS_INSUFFICIENT_RESOURCES);
    }
  }

  // The socket's own descriptor stays open: its registration is removed
  // explicitly, as closing the duplicate alone would leave it.
  void Unwatch(Owned& owned) {
    if (owned.watched.IsValid()) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, owned.watched.Get(), nullptr);
    owned.watched.Reset();
    owned.source = -1;
  }

  void CompleteCancelled() {
    for (auto it = owned_.begin(); it != owned_.end();) {
      auto next = std::next(it);
      if (it->first->IsCancelled()) Finish(it, STATUS_CANCELLED);
      it = next;
    }
  }

  void Finish(std::map<PipeOperation*, Owned>::iterator found, NTSTATUS status) {
    // The socket is no longer watched once the owner learns of the completion.
    Unwatch(found->second);
    std::shared_ptr<PipeOperation> operation = std::move(found->second.operation);
    owned_.erase(found);
    operation->Complete(status);
  }

  UniqueFd epoll_;
  UniqueFd wake_;
  std::mutex mutex_;
  bool stop_ = false;                  // mutex_
  bool sleeping_ = false;              // mutex_
  std::vector<HandedOver> handedOver_;  // mutex_
  std::map<PipeOperation*, Owned> owned_;  // the thread's own
  std::thread thread_;
};

PipeIoThread& Thread() {
  static PipeIoThread thread;
  return thread;
}

}  // namespace

void WatchPipeOperation(const std::shared_ptr<PipeOperation>& operation) { Thread().Watch(operation); }

void WakePipeIoThread() { Thread().Wake(); }

}  // namespace quill::platform
