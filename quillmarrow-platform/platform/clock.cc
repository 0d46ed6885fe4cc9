#include "platform/clock.h"

#include <time.h>

#include <atomic>

#include "platform/machine_clock.h"

namespace quill::platform {

namespace {

const SystemClock kSystemClock;
// Null: the process's default source, chosen on the first read of time.
std::atomic<const ClockSource*> current_clock{nullptr};

const ClockSource& DefaultClock() {
  static const ClockSource& source = DefaultClockSource(kSystemClock);
  return source;
}

std::int64_t MonotonicHundredNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

}  // namespace

const ClockSource& ClockSource::Current() {
  const ClockSource* installed = current_clock.load(std::memory_order_acquire);
  return installed ? *installed : DefaultClock();
}

std::int64_t SystemClock::SystemTimeAsFileTime() const {
  return MonotonicHundredNs(CLOCK_REALTIME) + kFileTimeUnixEpoch;
}

std::uint64_t SystemClock::InterruptTime() const {
  return static_cast<std::uint64_t>(MonotonicHundredNs(CLOCK_BOOTTIME));
}

std::uint64_t SystemClock::TickCount() const { return InterruptTime() / 10'000; }

std::chrono::steady_clock::time_point SystemClock::SteadyNow() const {
  return std::chrono::steady_clock::now();
}

std::int64_t SystemClock::LocalOffsetSeconds(std::int64_t utcFileTime) const {
  time_t seconds = static_cast<time_t>(FileTimeToUnixSeconds(utcFileTime));
  tm local{};
  localtime_r(&seconds, &local);
  return local.tm_gmtoff;
}

ScopedClockOverride::ScopedClockOverride(const ClockSource& clock)
    : previous_(current_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() { current_clock.store(previous_, std::memory_order_release); }

}  // namespace quill::platform
