// Durations for log entries, on the platform's steady clock (so a test clock
// moves them too). Stateless; any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace quill {

// The platform's steady clock now.
std::chrono::steady_clock::time_point SteadyNow();

// Whole milliseconds from `since` (a point of the platform's steady clock)
// to now.
std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since);

}  // namespace quill
