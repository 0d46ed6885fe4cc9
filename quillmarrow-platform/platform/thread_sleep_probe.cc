#include "platform/thread_sleep_probe.h"

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace quill::platform {

std::int64_t CurrentThreadIdForSleepProbe() { return ::gettid(); }

bool AwaitThreadSleeping(std::int64_t threadId, std::chrono::milliseconds limit) {
  const std::string stat = "/proc/self/task/" + std::to_string(threadId) + "/stat";
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < giveUp) {
    std::ifstream file(stat);
    std::string line;
    std::getline(file, line);
    // The state follows the thread's name in parentheses.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd != std::string::npos && line.compare(nameEnd, 3, ") S") == 0) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace quill::platform
