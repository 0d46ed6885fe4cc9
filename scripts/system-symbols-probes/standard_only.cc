// Standard C++ threading that system code may use: check-system-symbols
// must accept what its inline code calls.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {
std::mutex mutex;
std::shared_mutex sharedMutex;
std::condition_variable changed;
std::once_flag once;
}  // namespace

void UseStandardThreads() {
  std::thread worker([] { std::lock_guard lock(mutex); });
  worker.join();
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(1));
  }
  { std::shared_lock lock(sharedMutex); }
  { std::unique_lock lock(sharedMutex); }
  std::call_once(once, [] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
