// Time as the platform gives it, from one clock source object that tests can
// replace: FILETIME-style system time (100 ns since 1601-01-01 UTC), interrupt
// time, tick count, a steady clock and local-time conversion.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quill::platform {

// 100-ns intervals between 1601-01-01 and 1970-01-01 UTC.
inline constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;

// The clock facility. All reads of time in the system go through the current
// source (ClockSource::Current()); tests install a ManualClock.
class ClockSource {
 public:
  virtual ~ClockSource() = default;

  // Precise system time: 100-ns units since 1601-01-01 UTC.
  virtual std::int64_t SystemTimeAsFileTime() const = 0;
  // Interrupt time: 100-ns units since boot, not adjusted with the wall clock.
  virtual std::uint64_t InterruptTime() const = 0;
  // Milliseconds since boot (GetTickCount64).
  virtual std::uint64_t TickCount() const = 0;
  // Monotonic clock for timeouts, throttles and expiries.
  virtual std::chrono::steady_clock::time_point SteadyNow() const = 0;
  // Offset of local time from UTC at the given UTC FILETIME, in seconds
  // (positive east of Greenwich), from the machine's time zone (TZ).
  virtual std::int64_t LocalOffsetSeconds(std::int64_t utcFileTime) const = 0;

  // The source in use. Never null; unless a test replaced it, the real clock,
  // or in a process of a machine with a manual clock the machine's
  // (platform/machine_clock.h).
  static const ClockSource& Current();
};

// The machine's real clocks.
class SystemClock final : public ClockSource {
 public:
  std::int64_t SystemTimeAsFileTime() const override;
  std::uint64_t InterruptTime() const override;
  std::uint64_t TickCount() const override;
  std::chrono::steady_clock::time_point SteadyNow() const override;
  std::int64_t LocalOffsetSeconds(std::int64_t utcFileTime) const override;
};

// Installs a clock source for the lifetime of the object and restores the
// previous one after. For tests; not thread-safe against readers that start
// before it is installed.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(const ClockSource& clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  const ClockSource* previous_;
};

// Whole seconds since 1970-01-01 UTC of a FILETIME, truncated.
constexpr std::int64_t FileTimeToUnixSeconds(std::int64_t fileTime) {
  return (fileTime - kFileTimeUnixEpoch) / 10'000'000;
}
constexpr std::int64_t UnixSecondsToFileTime(std::int64_t seconds) {
  return seconds * 10'000'000 + kFileTimeUnixEpoch;
}

}  // namespace quill::platform
