#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/manual_clock.h"

namespace quill::platform {
namespace {

TEST(Clock, ScopedOverrideReplacesAndRestoresTheSource) {
  const ClockSource* real = &ClockSource::Current();
  ManualClock manual;
  {
    ScopedClockOverride outer(manual);
    EXPECT_EQ(&ClockSource::Current(), &manual);
    const std::int64_t before = ClockSource::Current().SystemTimeAsFileTime();
    manual.Advance(std::chrono::seconds(5));
    EXPECT_EQ(ClockSource::Current().SystemTimeAsFileTime() - before, 50'000'000);
    {
      ManualClock inner;
      ScopedClockOverride nested(inner);
      EXPECT_EQ(&ClockSource::Current(), &inner);
    }
    EXPECT_EQ(&ClockSource::Current(), &manual);
  }
  EXPECT_EQ(&ClockSource::Current(), real);
}

TEST(Clock, FileTimeEpochAndUnixSeconds) {
  // 369 years of 100-ns units, 89 of them leap years.
  EXPECT_EQ(kFileTimeUnixEpoch, (369LL * 365 + 89) * 86400 * 10'000'000);
  EXPECT_EQ(FileTimeToUnixSeconds(kFileTimeUnixEpoch), 0);
  EXPECT_EQ(UnixSecondsToFileTime(1767225600), 134116992000000000LL);  // 2026-01-01
  EXPECT_EQ(FileTimeToUnixSeconds(134116992000000000LL + 9'999'999), 1767225600);
}

TEST(Clock, SystemClockReadsTheHostClocks) {
  const SystemClock clock;
  const std::int64_t unixNow = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_NEAR(static_cast<double>(FileTimeToUnixSeconds(clock.SystemTimeAsFileTime())),
              static_cast<double>(unixNow), 2.0);
  const std::uint64_t ticks = clock.TickCount();
  const std::uint64_t interrupt = clock.InterruptTime();
  EXPECT_GE(interrupt / 10'000, ticks);
  EXPECT_LE(interrupt / 10'000 - ticks, 1000u);
  const auto first = clock.SteadyNow();
  EXPECT_LE(first, clock.SteadyNow());
}

}  // namespace
}  // namespace quill::platform
