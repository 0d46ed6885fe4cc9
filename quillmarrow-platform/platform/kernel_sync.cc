#include "platform/kernel_sync.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/clock.h"
#include "platform/kernel_bugcheck.h"
#include "platform/kernel_dispatcher.h"

namespace quill::platform::kernel {

namespace {

struct DispatcherState {
  std::mutex mutex;
  std::condition_variable changed;
  // Deadlines (interrupt time) of the threads in a timed wait.
  std::multimap<std::uint64_t, int> timedWaiters;
  // System threads that are not blocked in a wait.
  int runningSystemThreads = 0;
};

DispatcherState& State() {
  static DispatcherState* state = new DispatcherState;
  return *state;
}

thread_local bool is_system_thread = false;

// A system thread blocks in a wait or runs again; the lock is held.
void SystemThreadBlocks(DispatcherState& state) {
  if (!is_system_thread) return;
  --state.runningSystemThreads;
  state.changed.notify_all();
}
void SystemThreadRuns(DispatcherState& state) {
  if (is_system_thread) ++state.runningSystemThreads;
}

bool ClockIsReal() { return dynamic_cast<const SystemClock*>(&ClockSource::Current()) != nullptr; }

}  // namespace

KIRQL SpinLock::AcquireRaiseToDpc() {
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() && held_.load()) {
    BugCheck(SPIN_LOCK_ALREADY_OWNED, "spin lock acquired by its holder");
  }
  KIRQL previous = RaiseIrql(DISPATCH_LEVEL);
  bool expected = false;
  while (!held_.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
    expected = false;
    std::this_thread::yield();
  }
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return previous;
}

void SpinLock::Release(KIRQL previous) {
  if (!held_.load() || owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    BugCheck(SPIN_LOCK_NOT_OWNED, "spin lock released by a thread that does not hold it");
  }
  owner_.store(std::thread::id{}, std::memory_order_relaxed);
  held_.store(false, std::memory_order_release);
  LowerIrql(previous);
}

std::mutex& Dispatcher::Mutex() { return State().mutex; }

void Dispatcher::SignalLocked(DispatcherObject& object) {
  object.signaled_ = true;
  State().changed.notify_all();
}

void Dispatcher::SetStateLocked(DispatcherObject& object, bool signaled, bool autoReset) {
  object.signaled_ = signaled;
  object.autoReset_ = autoReset;
}

void Dispatcher::SystemThreadCreated() {
  std::lock_guard lock(State().mutex);
  ++State().runningSystemThreads;
}

void Dispatcher::EnterSystemThread() { is_system_thread = true; }

void Dispatcher::LeaveSystemThread() {
  DispatcherState& state = State();
  std::lock_guard lock(state.mutex);
  SystemThreadBlocks(state);
  is_system_thread = false;
}

void KernelEvent::Initialize(Type type, bool signaled) {
  std::lock_guard lock(Dispatcher::Mutex());
  Dispatcher::SetStateLocked(*this, signaled, type == Type::Synchronization);
}

std::int32_t KernelEvent::Set() {
  std::lock_guard lock(Dispatcher::Mutex());
  bool previous = Dispatcher::IsSignaledLocked(*this);
  Dispatcher::SignalLocked(*this);
  return previous ? 1 : 0;
}

std::int32_t KernelEvent::Reset() {
  std::lock_guard lock(Dispatcher::Mutex());
  bool previous = Dispatcher::IsSignaledLocked(*this);
  Dispatcher::ClearLocked(*this);
  return previous ? 1 : 0;
}

void KernelEvent::Clear() { Reset(); }

std::int32_t KernelEvent::ReadState() const {
  std::lock_guard lock(Dispatcher::Mutex());
  return Dispatcher::IsSignaledLocked(*this) ? 1 : 0;
}

NTSTATUS WaitForSingleObject(DispatcherObject& object, std::optional<std::int64_t> timeout100ns) {
  if (CurrentIrql() >= DISPATCH_LEVEL && (!timeout100ns || *timeout100ns != 0)) {
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, "wait at DISPATCH_LEVEL");
  }
  DispatcherState& state = State();
  std::unique_lock lock(state.mutex);
  auto satisfied = [&] {
    if (!Dispatcher::IsSignaledLocked(object)) return false;
    if (object.autoReset_) Dispatcher::ClearLocked(object);
    return true;
  };
  if (satisfied()) return STATUS_SUCCESS;
  SystemThreadBlocks(state);
  if (!timeout100ns) {
    state.changed.wait(lock, satisfied);
    SystemThreadRuns(state);
    return STATUS_SUCCESS;
  }
  const std::uint64_t deadline =
      ClockSource::Current().InterruptTime() + static_cast<std::uint64_t>(std::max<std::int64_t>(*timeout100ns, 0));
  auto waiter = state.timedWaiters.emplace(deadline, 0);
  for (;;) {
    if (satisfied()) {
      state.timedWaiters.erase(waiter);
      SystemThreadRuns(state);
      return STATUS_SUCCESS;
    }
    const std::uint64_t now = ClockSource::Current().InterruptTime();
    if (now >= deadline) {
      state.timedWaiters.erase(waiter);
      SystemThreadRuns(state);
      return STATUS_TIMEOUT;
    }
    // A test clock can jump at any time: look at it again soon.
    auto realWait = std::chrono::nanoseconds((deadline - now) * 100);
    if (!ClockIsReal()) realWait = std::min<std::chrono::nanoseconds>(realWait, std::chrono::milliseconds(5));
    state.changed.wait_for(lock, realWait);
  }
}

void SettleTimedWaits() {
  DispatcherState& state = State();
  std::unique_lock lock(state.mutex);
  state.changed.notify_all();
  auto settled = [&] {
    const std::uint64_t now = ClockSource::Current().InterruptTime();
    bool due = !state.timedWaiters.empty() && state.timedWaiters.begin()->first <= now;
    return !due && state.runningSystemThreads == 0;
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!settled()) {
    if (std::chrono::steady_clock::now() > limit) {
      BugCheck(WDF_VIOLATION, "system threads did not settle after a clock change");
    }
    state.changed.wait_for(lock, std::chrono::milliseconds(1));
  }
}

}  // namespace quill::platform::kernel
