// A fresh driver state without a loaded driver: what DriverEntry's state
// initialization leaves, on a manual clock, for tests that call the
// driver's functions directly. Tear-down frees what the tables hold and
// checks that no pool block leaked.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "driver/driver_state.h"
#include "driver/held_requests.h"
#include "driver/traffic_lookup.h"
#include "driver/verdict_cache.h"
#include "platform/kernel_pool.h"
#include "platform/manual_clock.h"

namespace quill::drv {

class DriverStateTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kSecond = 10'000'000;

  void SetUp() override {
    blocksBefore_ = platform::kernel::OutstandingPoolBlocks();
    ResetDriverImageState();
    InitDriverState();
  }

  void TearDown() override {
    CompleteAllPendingAsk();
    VerdictCacheClear();
    FreeTrafficTables();
    ResetDriverImageState();
    EXPECT_EQ(platform::kernel::OutstandingPoolBlocks(), blocksBefore_) << "pool blocks leaked";
  }

  std::uint64_t Now() const { return static_cast<std::uint64_t>(clock_.SystemTimeAsFileTime()); }
  void AdvanceSeconds(double seconds) {
    clock_.Advance100ns(static_cast<std::uint64_t>(std::llround(seconds * kSecond)));
  }

  // The event bits raised and not yet delivered (no request is ever parked
  // here), and the value of the last bit 0x1; both cleared by the read.
  QUILL_EVENT_NOTIFICATION TakeNotification() {
    NotificationState& notification = Driver().notification;
    platform::kernel::SpinLockGuard lock(notification.lock);
    QUILL_EVENT_NOTIFICATION taken{notification.eventBits, notification.value};
    notification.eventBits = 0;
    notification.value = 0;
    return taken;
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  std::size_t blocksBefore_ = 0;
};

}  // namespace quill::drv
