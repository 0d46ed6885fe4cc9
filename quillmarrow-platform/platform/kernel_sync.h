// Kernel synchronization: spin locks (held at DISPATCH_LEVEL), dispatcher
// objects (events, and system threads in kernel_thread.h) with waits that may
// time out, and interlocked operations on plain integer cells.
//
// Timeouts are measured on the platform clock's interrupt time, so a test
// that installs a ManualClock drives every kernel timeout: advance the clock,
// then SettleTimedWaits() returns once every system thread is blocked in a
// wait whose timeout lies ahead (each one that was due has woken, done its
// work and waits again) or has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "platform/kernel_irql.h"
#include "platform/status.h"

namespace quill::platform::kernel {

// KSPIN_LOCK. Acquire raises to DISPATCH_LEVEL and returns the previous
// level, which Release restores. Acquiring a lock the thread holds, or
// releasing one it does not hold, is a bug check.
class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  [[nodiscard]] KIRQL AcquireRaiseToDpc();
  void Release(KIRQL previous);

 private:
  std::atomic<bool> held_{false};
  std::atomic<std::thread::id> owner_{};
};

// Holds a spin lock for a scope.
class SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLock& lock) : lock_(lock), previous_(lock.AcquireRaiseToDpc()) {}
  ~SpinLockGuard() { lock_.Release(previous_); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  SpinLock& lock_;
  KIRQL previous_;
};

class Dispatcher;

// Something a thread can wait for: signalled or not. The state is guarded
// by the kernel's one dispatcher lock.
class DispatcherObject {
 public:
  DispatcherObject(const DispatcherObject&) = delete;
  DispatcherObject& operator=(const DispatcherObject&) = delete;

 protected:
  DispatcherObject() = default;
  ~DispatcherObject() = default;

 private:
  friend class Dispatcher;
  friend NTSTATUS WaitForSingleObject(DispatcherObject& object, std::optional<std::int64_t> timeout100ns);
  bool signaled_ = false;
  bool autoReset_ = false;  // a satisfied wait clears the state
};

// KEVENT. A notification event stays signalled until cleared and releases
// every waiter; a synchronization event releases one waiter and clears.
class KernelEvent : public DispatcherObject {
 public:
  enum class Type { Notification, Synchronization };
  KernelEvent() = default;

  void Initialize(Type type, bool signaled);
  // Return the previous state (1 signalled, 0 not).
  std::int32_t Set();
  std::int32_t Reset();
  void Clear();
  std::int32_t ReadState() const;
};

// KeWaitForSingleObject: STATUS_SUCCESS when the object is (or becomes)
// signalled, STATUS_TIMEOUT when `timeout100ns` (relative, in 100-ns units of
// interrupt time) passes first; no timeout waits forever. A wait with a
// timeout other than 0 at DISPATCH_LEVEL or above is a bug check.
NTSTATUS WaitForSingleObject(DispatcherObject& object, std::optional<std::int64_t> timeout100ns);

// For tests with a ManualClock (see above). Bug-checks when the system
// threads do not settle within a few seconds of real time.
void SettleTimedWaits();

// Interlocked operations on naturally aligned 32- and 64-bit cells. Each
// returns what the platform's call returns: the initial value for exchange,
// compare-exchange and or; the resulting value for increment, decrement and
// add.
template <typename T>
T InterlockedExchange(T& target, T value) {
  return std::atomic_ref<T>(target).exchange(value);
}
template <typename T>
T InterlockedCompareExchange(T& target, T exchange, T comparand) {
  std::atomic_ref<T>(target).compare_exchange_strong(comparand, exchange);
  return comparand;
}
template <typename T>
T InterlockedIncrement(T& target) {
  return std::atomic_ref<T>(target).fetch_add(1) + 1;
}
template <typename T>
T InterlockedDecrement(T& target) {
  return std::atomic_ref<T>(target).fetch_sub(1) - 1;
}
template <typename T>
T InterlockedAdd(T& target, T value) {
  return std::atomic_ref<T>(target).fetch_add(value) + value;
}
template <typename T>
T InterlockedOr(T& target, T value) {
  return std::atomic_ref<T>(target).fetch_or(value);
}
// An atomic read (a compare-exchange of 0 with 0 on the platform).
template <typename T>
T InterlockedRead(T& target) {
  return std::atomic_ref<T>(target).load();
}

}  // namespace quill::platform::kernel
