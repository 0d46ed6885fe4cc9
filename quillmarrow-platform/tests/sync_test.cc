#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/thread.h"

namespace quill::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Long enough that a missed wake-up shows as a hang of the test, not a pass.
constexpr std::uint32_t kLong = 10'000;

std::uint32_t WaitAny(std::initializer_list<const Event*> events, std::uint32_t timeoutMs) {
  return WaitForEvents(std::vector<const Event*>(events), WaitFor::Any, timeoutMs);
}

std::uint32_t WaitAll(std::initializer_list<const Event*> events, std::uint32_t timeoutMs) {
  return WaitForEvents(std::vector<const Event*>(events), WaitFor::All, timeoutMs);
}

TEST(Event, ManualStaysSetAutoIsConsumedByOneWait) {
  Event manual(EventReset::Manual, InitialState::Set);
  EXPECT_EQ(WaitForEvent(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForEvent(manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(manual.Reset());
  EXPECT_EQ(WaitForEvent(manual, 0), WAIT_TIMEOUT);

  Event automatic(EventReset::Auto);
  EXPECT_EQ(WaitForEvent(automatic, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(automatic.Set());
  EXPECT_TRUE(automatic.IsSet());
  EXPECT_EQ(WaitForEvent(automatic, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(automatic.IsSet());
  EXPECT_EQ(WaitForEvent(automatic, 0), WAIT_TIMEOUT);
}

TEST(Event, ADuplicateSharesTheStateAndOutlivesTheOriginal) {
  auto original = std::make_unique<Event>(EventReset::Manual);
  Event duplicate = original->Duplicate();
  ASSERT_TRUE(duplicate.Set());
  EXPECT_TRUE(original->IsSet());
  original.reset();
  EXPECT_TRUE(duplicate.Reset());
  EXPECT_EQ(WaitForEvent(duplicate, 0), WAIT_TIMEOUT);
}

TEST(Event, TimedWaitTimesOutAfterItsTimeout) {
  Event event(EventReset::Manual);
  const auto start = steady_clock::now();
  EXPECT_EQ(WaitForEvent(event, 30), WAIT_TIMEOUT);
  EXPECT_GE(steady_clock::now() - start, milliseconds(30));
}

TEST(Event, TimedWaitUnderATestClockRunsOnTheHostClock) {
  ManualClock clock;
  ScopedClockOverride useClock(clock);
  Event event(EventReset::Manual);
  const auto start = steady_clock::now();
  EXPECT_EQ(WaitForEvent(event, 30), WAIT_TIMEOUT);
  EXPECT_GE(steady_clock::now() - start, milliseconds(30));
}

TEST(Event, SetFromAnotherThreadWakesAnInfiniteWait) {
  Event event(EventReset::Auto);
  Thread setter([&] { event.Set(); });
  EXPECT_EQ(WaitForEvent(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(setter.JoinFor(kLong));
}

TEST(Event, OneAutoSetReleasesExactlyOneOfManyWaiters) {
  Event event(EventReset::Auto);
  Event stop(EventReset::Manual);
  std::atomic<int> released{0};
  std::vector<Thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (WaitAny({&event, &stop}, kLong) == WAIT_OBJECT_0) ++released;
    });
  }
  event.Set();
  // The one released waiter shows up; the others stay blocked until stop.
  while (released.load() == 0) std::this_thread::yield();
  stop.Set();
  for (Thread& t : waiters) EXPECT_TRUE(t.JoinFor(kLong));
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(event.IsSet());
}

TEST(WaitForEvents, AnyNamesTheLowestSetIndexAndConsumesOnlyIt) {
  Event a(EventReset::Auto), b(EventReset::Auto, InitialState::Set), c(EventReset::Auto, InitialState::Set);
  EXPECT_EQ(WaitAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 1);
  EXPECT_FALSE(b.IsSet());
  EXPECT_TRUE(c.IsSet());
  EXPECT_EQ(WaitAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitAny({&a, &b, &c}, 0), WAIT_TIMEOUT);
}

TEST(WaitForEvents, AllConsumesNothingUntilEveryEventIsSet) {
  Event a(EventReset::Auto, InitialState::Set), b(EventReset::Manual);
  EXPECT_EQ(WaitAll({&a, &b}, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(a.IsSet());  // a partial wait for all leaves the auto event set

  Thread setter([&] { b.Set(); });
  EXPECT_EQ(WaitAll({&a, &b}, kLong), WAIT_OBJECT_0);
  EXPECT_TRUE(setter.JoinFor(kLong));
  EXPECT_FALSE(a.IsSet());
  EXPECT_TRUE(b.IsSet());
}

TEST(WaitForEvents, FailsOnBadLists) {
  Event a(EventReset::Manual, InitialState::Set);
  Event moved(EventReset::Manual);
  Event taker(std::move(moved));
  EXPECT_EQ(WaitForEvents({}, WaitFor::Any, 0), WAIT_FAILED);
  EXPECT_EQ(WaitAny({&a, nullptr}, 0), WAIT_FAILED);
  EXPECT_EQ(WaitAny({&moved}, 0), WAIT_FAILED);  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(moved.Set());                       // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(WaitAll({&a, &a}, 0), WAIT_FAILED);
  EXPECT_EQ(WaitAny({&a, &a}, 0), WAIT_OBJECT_0);
  std::vector<const Event*> tooMany(MAXIMUM_WAIT_OBJECTS + 1, &a);
  EXPECT_EQ(WaitForEvents(tooMany, WaitFor::Any, 0), WAIT_FAILED);
}

TEST(Thread, TimedJoinReportsARunningThreadAndDetachLetsItGo) {
  Event release(EventReset::Manual);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  Thread worker([&release, finished] {
    WaitForEvent(release, kLong);
    finished->store(true);
  });
  EXPECT_FALSE(worker.JoinFor(10));
  EXPECT_TRUE(worker.Joinable());
  EXPECT_TRUE(worker.Detach());
  EXPECT_FALSE(worker.Joinable());
  EXPECT_FALSE(worker.JoinFor(0));
  EXPECT_FALSE(worker.Detach());
  release.Set();
  // The detached thread still runs to its end.
  while (!finished->load()) std::this_thread::yield();
}

TEST(Thread, JoinForSucceedsOnceTheBodyReturns) {
  std::atomic<bool> ran{false};
  Thread worker([&] { ran = true; });
  EXPECT_TRUE(worker.JoinFor(kLong));
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(worker.Joinable());
  EXPECT_FALSE(worker.JoinFor(0));
}

TEST(Thread, DestructorJoinsAnOwnedThread) {
  std::atomic<bool> ran{false};
  {
    Thread worker([&] {
      std::this_thread::sleep_for(milliseconds(5));
      ran = true;
    });
  }
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace quill::platform
