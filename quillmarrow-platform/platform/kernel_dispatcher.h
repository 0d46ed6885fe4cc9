// Inside the kernel stand-in: the one dispatcher lock that guards the state
// of every dispatcher object, and what events and threads share of it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/kernel_sync.h"

namespace quill::platform::kernel {

class Dispatcher {
 public:
  static std::mutex& Mutex();
  // Marks the object signalled and wakes the waiters. Caller holds Mutex().
  static void SignalLocked(DispatcherObject& object);
  static void SetStateLocked(DispatcherObject& object, bool signaled, bool autoReset);
  static bool IsSignaledLocked(const DispatcherObject& object) { return object.signaled_; }
  static void ClearLocked(DispatcherObject& object) { object.signaled_ = false; }

  // System threads are counted for SettleTimedWaits: created (running),
  // the calling thread marked as one, and its end.
  static void SystemThreadCreated();
  static void EnterSystemThread();
  static void LeaveSystemThread();
};

}  // namespace quill::platform::kernel
