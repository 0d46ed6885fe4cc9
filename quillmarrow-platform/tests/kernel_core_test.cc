// Kernel services: pool with failure injection, levels, spin locks, events
// and timed waits on the platform clock, system threads, DPCs.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/kernel_bugcheck.h"
#include "platform/kernel_dpc.h"
#include "platform/kernel_irql.h"
#include "platform/kernel_pool.h"
#include "platform/kernel_sync.h"
#include "platform/kernel_thread.h"
#include "platform/manual_clock.h"

namespace quill::platform::kernel {
namespace {

constexpr std::uint32_t kTag = PoolTag("Test");

struct BugChecked : std::runtime_error {
  BugChecked(std::uint32_t c, std::string_view what) : std::runtime_error(std::string(what)), code(c) {}
  std::uint32_t code;
};

class KernelCoreTest : public ::testing::Test {
 protected:
  ScopedBugCheckHandler bugChecks_{[](std::uint32_t code, std::string_view what) { throw BugChecked(code, what); }};

  static std::uint32_t BugCheckCodeOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const BugChecked& stop) {
      return stop.code;
    }
    return 0;
  }
};

TEST_F(KernelCoreTest, PoolTagsStoreTheFirstCharacterLowest) {
  static_assert(PoolTag("qlMR") == 0x524D6C71);
  EXPECT_EQ(PoolTag("Test"), 0x74736554u);
}

TEST_F(KernelCoreTest, PoolHandsOutUnclearedTrackedBlocks) {
  const std::size_t before = OutstandingPoolBlocks(kTag);
  auto* block = static_cast<unsigned char*>(AllocatePoolWithTag(PoolType::NonPagedPoolNx, 8, kTag));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0xCD) << "the kernel does not clear pool";
  EXPECT_FALSE(InitializeDriverRuntime().poolZeroed);
  EXPECT_EQ(OutstandingPoolBlocks(kTag), before + 1);
  EXPECT_EQ(BugCheckCodeOf([&] { FreePoolWithTag(block, PoolTag("Othr")); }), BAD_POOL_CALLER);
  FreePoolWithTag(block, kTag);
  EXPECT_EQ(OutstandingPoolBlocks(kTag), before);
  EXPECT_EQ(BugCheckCodeOf([&] { FreePoolWithTag(block, kTag); }), BAD_POOL_CALLER) << "double free";
}

TEST_F(KernelCoreTest, InjectedFailuresHitTheNthAllocationOrATag) {
  {
    auto failure = ScopedPoolFailure::FailNth(2);
    void* first = AllocatePoolWithTag(PoolType::NonPagedPoolNx, 4, kTag);
    EXPECT_FALSE(failure.Triggered());
    EXPECT_EQ(AllocatePoolWithTag(PoolType::NonPagedPoolNx, 4, kTag), nullptr);
    EXPECT_TRUE(failure.Triggered());
    void* third = AllocatePoolWithTag(PoolType::NonPagedPoolNx, 4, kTag);
    EXPECT_NE(third, nullptr);
    FreePoolWithTag(first, kTag);
    FreePoolWithTag(third, kTag);
  }
  {
    auto failure = ScopedPoolFailure::FailTag(kTag);
    EXPECT_EQ(AllocatePoolWithTag(PoolType::NonPagedPoolNx, 4, kTag), nullptr);
    void* other = AllocatePoolWithTag(PoolType::NonPagedPoolNx, 4, PoolTag("Othr"));
    EXPECT_NE(other, nullptr);
    FreePoolWithTag(other, PoolTag("Othr"));
  }
  void* after = AllocatePoolWithTag(PoolType::NonPagedPoolNx, 4, kTag);
  EXPECT_NE(after, nullptr) << "the failure ends with its scope";
  FreePoolWithTag(after, kTag);
}

TEST_F(KernelCoreTest, ExecutablePoolIsCounted) {
  const auto before = ReadPoolCounters().executableAllocations;
  void* block = AllocatePoolWithTag(PoolType::NonPagedPool, 4, kTag);
  FreePoolWithTag(block, kTag);
  EXPECT_EQ(ReadPoolCounters().executableAllocations, before + 1);
}

TEST_F(KernelCoreTest, SpinLocksRunAtDispatchLevelWhereWaitingIsABugCheck) {
  SpinLock lock;
  KernelEvent event;
  event.Initialize(KernelEvent::Type::Notification, false);
  EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
  KIRQL previous = lock.AcquireRaiseToDpc();
  EXPECT_EQ(CurrentIrql(), DISPATCH_LEVEL);
  EXPECT_EQ(BugCheckCodeOf([&] { WaitForSingleObject(event, 10); }), IRQL_NOT_LESS_OR_EQUAL);
  EXPECT_EQ(BugCheckCodeOf([&] { AllocatePoolWithTag(PoolType::PagedPool, 4, kTag); }), IRQL_NOT_LESS_OR_EQUAL);
  EXPECT_EQ(BugCheckCodeOf([&] { (void)lock.AcquireRaiseToDpc(); }), SPIN_LOCK_ALREADY_OWNED);
  EXPECT_EQ(WaitForSingleObject(event, 0), STATUS_TIMEOUT) << "a zero timeout only tests the state";
  lock.Release(previous);
  EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
  EXPECT_EQ(BugCheckCodeOf([&] { lock.Release(PASSIVE_LEVEL); }), SPIN_LOCK_NOT_OWNED);
}

TEST_F(KernelCoreTest, NotificationAndSynchronizationEvents) {
  KernelEvent notification, synchronization;
  notification.Initialize(KernelEvent::Type::Notification, false);
  synchronization.Initialize(KernelEvent::Type::Synchronization, false);
  EXPECT_EQ(notification.Set(), 0);
  EXPECT_EQ(notification.Set(), 1);
  EXPECT_EQ(WaitForSingleObject(notification, 0), STATUS_SUCCESS);
  EXPECT_EQ(notification.ReadState(), 1) << "a notification event stays set";
  synchronization.Set();
  EXPECT_EQ(WaitForSingleObject(synchronization, 0), STATUS_SUCCESS);
  EXPECT_EQ(synchronization.ReadState(), 0) << "a satisfied wait clears a synchronization event";
}

struct TickingThread {
  KernelEvent wake;
  std::atomic<int> timeouts{0};
  std::int32_t stop = 0;

  static void Body(void* context) {
    auto* self = static_cast<TickingThread*>(context);
    for (;;) {
      if (WaitForSingleObject(self->wake, 10'000'000) == STATUS_TIMEOUT) ++self->timeouts;
      if (InterlockedRead(self->stop) != 0) TerminateSystemThread(STATUS_CANCELLED);
    }
  }
};

TEST_F(KernelCoreTest, TimedWaitsFollowTheInjectedClock) {
  ManualClock clock;
  ScopedClockOverride override(clock);
  TickingThread ticking;
  ticking.wake.Initialize(KernelEvent::Type::Synchronization, false);
  SystemThread* thread = nullptr;
  ASSERT_EQ(CreateSystemThread(TickingThread::Body, &ticking, &thread), STATUS_SUCCESS);
  SettleTimedWaits();  // the thread is in its first wait

  clock.Advance100ns(9'999'999);
  SettleTimedWaits();
  EXPECT_EQ(ticking.timeouts.load(), 0);
  clock.Advance100ns(1);
  SettleTimedWaits();
  EXPECT_EQ(ticking.timeouts.load(), 1);
  clock.Advance100ns(10'000'000);
  SettleTimedWaits();
  EXPECT_EQ(ticking.timeouts.load(), 2);

  InterlockedExchange(ticking.stop, 1);
  ticking.wake.Set();
  EXPECT_EQ(WaitForSingleObject(ThreadObject(thread), std::nullopt), STATUS_SUCCESS);
  EXPECT_EQ(ThreadExitStatus(thread), STATUS_CANCELLED);
  CloseSystemThreadHandle(thread);
}

TEST_F(KernelCoreTest, ThreadCreationCanRunOutOfMemory) {
  auto failure = ScopedPoolFailure::FailTag(PoolTag("Thre"));
  SystemThread* thread = nullptr;
  EXPECT_EQ(CreateSystemThread([](void*) {}, nullptr, &thread), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(thread, nullptr);
}

TEST_F(KernelCoreTest, DpcsRunAtDispatchLevelOnAnotherThread) {
  struct Seen {
    std::thread::id thread;
    KIRQL irql = PASSIVE_LEVEL;
    void* argument = nullptr;
    KernelEvent done;
  } seen;
  seen.done.Initialize(KernelEvent::Type::Notification, false);
  Dpc dpc;
  InitializeDpc(&dpc, [](Dpc*, void* context, void* argument1, void*) {
    auto* s = static_cast<Seen*>(context);
    s->thread = std::this_thread::get_id();
    s->irql = CurrentIrql();
    s->argument = argument1;
    s->done.Set();
  }, &seen);
  int marker = 0;
  EXPECT_TRUE(InsertQueueDpc(&dpc, &marker, nullptr));
  FlushQueuedDpcs();
  EXPECT_EQ(seen.done.ReadState(), 1);
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
  EXPECT_EQ(seen.argument, &marker);
}

TEST_F(KernelCoreTest, InterlockedOperationsReturnWhatThePlatformReturns) {
  std::int32_t cell = 5;
  EXPECT_EQ(InterlockedIncrement(cell), 6);
  EXPECT_EQ(InterlockedDecrement(cell), 5);
  EXPECT_EQ(InterlockedAdd(cell, 10), 15);
  EXPECT_EQ(InterlockedExchange(cell, 1), 15);
  EXPECT_EQ(InterlockedCompareExchange(cell, 7, 0), 1) << "no exchange when the comparand differs";
  EXPECT_EQ(InterlockedCompareExchange(cell, 7, 1), 1);
  EXPECT_EQ(cell, 7);
  std::uint64_t bits = 1;
  EXPECT_EQ(InterlockedOr(bits, std::uint64_t{4}), 1u);
  EXPECT_EQ(bits, 5u);
}

}  // namespace
}  // namespace quill::platform::kernel
