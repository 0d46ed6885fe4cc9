#include "common/elapsed_time.h"

#include "platform/clock.h"

namespace quill {

std::chrono::steady_clock::time_point SteadyNow() { return platform::ClockSource::Current().SteadyNow(); }

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyNow() - since).count();
}

}  // namespace quill
