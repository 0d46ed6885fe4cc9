#include "common/elapsed_time.h"

#include "platform/clock.h"

namespace quill {

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::ClockSource::Current().SteadyNow() - since)
      .count();
}

}  // namespace quill
