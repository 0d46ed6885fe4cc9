// The stats worker: wakes at every whole minute of the system clock and runs
// that minute's work. A failed minute is logged with the number of minutes
// that failed in a row and the worker goes on: what was folded into memory
// stays pending for the next minute. After each minute the device
// inventory's two duties run (neighbour sweep, periodic multicast), on
// their own so that a failure of one side does not skip the other.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "host/failure_log.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "platform/sync.h"

namespace quill {
namespace {

constexpr std::int64_t kUnitsPerMillisecond = kSystemClockUnitsPerSecond / 1000;

std::int64_t NextWholeMinute(std::int64_t now) {
  std::int64_t next = (now / kSystemClockUnitsPerMinute + 1) * kSystemClockUnitsPerMinute;
  if (next <= now) next += kSystemClockUnitsPerMinute;
  return next;
}

}  // namespace

void RuntimeStatistics::StatsLoop(ServiceRuntime& runtime) {
  while (!runtime.StopRequested()) {
    if (!WaitForNextMinute(runtime)) return;
    const std::int64_t now = SystemClockNow();
    RunMinuteLogged(runtime, now);
    RunDiscoveryDuties(runtime, now);
  }
}

void RuntimeStatistics::RunDiscoveryDuties(ServiceRuntime& runtime, std::int64_t now) noexcept {
  try {
    runtime.RunDiscoveryStatsDuties(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(now * 100))));
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Stats worker device sweep failed", OtherFailureText::WithWhat);
  }
}

bool RuntimeStatistics::WaitForNextMinute(ServiceRuntime& runtime) {
  const std::int64_t next = NextWholeMinute(SystemClockNow());
  ServiceLog::Debug("Stats worker waiting for minute {}", next / kSystemClockUnitsPerMinute);
  for (;;) {
    const std::int64_t remaining = (next - SystemClockNow()) / kUnitsPerMillisecond;
    if (remaining <= 0) return true;
    const auto waitMs =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(remaining, 1, timing_.longestWaitMs));
    if (platform::WaitForEvent(runtime.StopEvent(), waitMs) == platform::WAIT_OBJECT_0) return false;
  }
}

void RuntimeStatistics::RunMinuteLogged(ServiceRuntime& runtime, std::int64_t now) noexcept {
  try {
    RunMinute(runtime, now);
    if (failedMinutes_ != 0) {
      ServiceLog::Info("Stats worker recovered; failedMinutes={}", failedMinutes_);
      failedMinutes_ = 0;
    }
  } catch (...) {
    ++failedMinutes_;
    LogCaughtFailure(LogLevel::Warning,
                     fmt::format("Stats worker minute failed; repeatCount={}", failedMinutes_),
                     OtherFailureText::WithWhat);
  }
}

}  // namespace quill
