// For tests: knowing that another thread has gone to sleep, so that a test can
// act exactly while a worker blocks in a wait it took its deadline for.
#pragma once

#include <chrono>
#include <cstdint>

namespace quill::platform {

// The calling thread's id, as AwaitThreadSleeping takes it.
std::int64_t CurrentThreadIdForSleepProbe();

// Returns true once the thread with that id sleeps (blocked in the kernel),
// false when it has not within `limit`.
bool AwaitThreadSleeping(std::int64_t threadId, std::chrono::milliseconds limit);

}  // namespace quill::platform
