#include "platform/mutex_waiters.h"

#include <pthread.h>

#include <atomic>
#include <thread>

namespace quill::platform {

// glibc marks the lock word of a contended mutex 2 before the waiter sleeps.
void AwaitMutexWaiter(std::mutex& held) {
  std::atomic_ref<int> word(held.native_handle()->__data.__lock);
  while (word.load() < 2) std::this_thread::yield();
}

}  // namespace quill::platform
