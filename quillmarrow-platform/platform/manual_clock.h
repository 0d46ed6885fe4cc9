// A clock source that moves only when told to, for tests: install it with
// ScopedClockOverride and advance it. System time and interrupt time move
// together unless the wall clock is set directly (a clock change).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace quill::platform {

class ManualClock final : public ClockSource {
 public:
  // Starts at 2026-01-01 00:00:00 UTC, interrupt time 1 hour after boot.
  ManualClock() = default;

  std::int64_t SystemTimeAsFileTime() const override { return systemTime_.load(); }
  std::uint64_t InterruptTime() const override { return interruptTime_.load(); }
  std::uint64_t TickCount() const override { return interruptTime_.load() / 10'000; }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(interruptTime_.load() * 100)));
  }
  std::int64_t LocalOffsetSeconds(std::int64_t) const override { return localOffset_.load(); }

  // Moves every clock forward by the given number of 100-ns units.
  void Advance100ns(std::uint64_t units) {
    interruptTime_.fetch_add(units);
    systemTime_.fetch_add(static_cast<std::int64_t>(units));
  }
  void Advance(std::chrono::nanoseconds by) { Advance100ns(static_cast<std::uint64_t>(by.count() / 100)); }
  // Sets the wall clock only, as a clock change does.
  void SetSystemTime(std::int64_t fileTime) { systemTime_.store(fileTime); }
  void SetLocalOffsetSeconds(std::int64_t seconds) { localOffset_.store(seconds); }

 private:
  std::atomic<std::int64_t> systemTime_{UnixSecondsToFileTime(1767225600)};
  std::atomic<std::uint64_t> interruptTime_{36'000'000'000ULL};
  std::atomic<std::int64_t> localOffset_{0};
};

}  // namespace quill::platform
