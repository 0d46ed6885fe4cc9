// Kernel time reads, from the platform clock source (so tests drive them):
// precise system time (100 ns since 1601-01-01 UTC) and interrupt time (100 ns
// since boot, unaffected by clock changes).
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace quill::platform::kernel {

inline std::int64_t QuerySystemTimePrecise() { return ClockSource::Current().SystemTimeAsFileTime(); }
inline std::uint64_t QueryInterruptTime() { return ClockSource::Current().InterruptTime(); }

}  // namespace quill::platform::kernel
