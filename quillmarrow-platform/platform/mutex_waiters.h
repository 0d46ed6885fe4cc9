// For tests: waiting until another thread blocks on a mutex the caller
// holds, so that a test can act exactly while a thread waits for a lock.
#pragma once

#include <mutex>

namespace quill::platform {

// Returns once a thread waits for `held` (which the caller holds).
void AwaitMutexWaiter(std::mutex& held);

}  // namespace quill::platform
