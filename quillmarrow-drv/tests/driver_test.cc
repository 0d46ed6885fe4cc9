// The driver loaded into the in-process kernel and driven through user-mode
// device handles, as the service drives it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

#include "driver/driver_entry.h"
#include "driver/driver_state.h"
#include "driver/held_requests.h"
#include "driver/notification.h"
#include "platform/device_io.h"
#include "platform/filtering_engine.h"
#include "platform/kernel_device_io.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_pool.h"
#include "platform/kernel_wfp.h"
#include "platform/manual_clock.h"
#include "quilldrv/control_interface.h"

namespace quill::drv {
namespace {

using namespace quill::platform;
namespace kernel = quill::platform::kernel;

constexpr std::uint32_t kAccess = GENERIC_READ | GENERIC_WRITE;
constexpr std::uint32_t kWaitMs = 5000;

struct Reply {
  Win32Error error = ERROR_SUCCESS;
  std::uint32_t bytes = 0;
  std::vector<std::uint8_t> output;

  std::uint32_t FirstWord() const {
    std::uint32_t word = 0;
    std::memcpy(&word, output.data(), sizeof(word));
    return word;
  }
};

// A WAIT_EVENT request in flight.
struct ParkedWait {
  Event event{EventReset::Manual};
  Overlapped overlapped;
  QUILL_EVENT_NOTIFICATION notification{};
  Win32Error started = ERROR_SUCCESS;

  bool Pending() {
    std::uint32_t bytes = 0;
    return GetOverlappedResult(overlapped, &bytes, 0) == ERROR_IO_INCOMPLETE;
  }
  Reply Finish() {
    Reply reply;
    reply.error = GetOverlappedResult(overlapped, &reply.bytes, kWaitMs);
    return reply;
  }
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocksBefore_ = kernel::OutstandingPoolBlocks();
    ASSERT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_SUCCESS);
    kernel::SettleTimedWaits();  // the worker waits for its first second
  }

  void TearDown() override {
    handle_.Close();
    other_.Close();
    EXPECT_EQ(kernel::UnloadDriver(kDriverServiceName), STATUS_SUCCESS);
    kernel::SetErrorOutput(kernel::ErrorOutput::Discard);
    EXPECT_EQ(kernel::OutstandingPoolBlocks(), blocksBefore_) << "pool blocks leaked";
  }

  static Win32Error Open(DeviceHandle& handle) { return CreateDeviceFile(QUILL_USER_DEVICE_PATH, kAccess, &handle); }

  static Reply Call(DeviceHandle& handle, std::uint32_t code, std::vector<std::uint8_t> input,
                    std::uint32_t outputLength) {
    Reply reply;
    reply.output.assign(outputLength, 0xEE);
    Event event(EventReset::Manual);
    Overlapped overlapped;
    overlapped.event = &event;
    Win32Error started = handle.DeviceIoControl(code, input.data(), static_cast<std::uint32_t>(input.size()),
                                                reply.output.data(), outputLength, nullptr, &overlapped);
    if (started == ERROR_IO_PENDING) ADD_FAILURE() << "request 0x" << std::hex << code << " was left pending";
    reply.error = GetOverlappedResult(overlapped, &reply.bytes, kWaitMs);
    return reply;
  }

  static void Park(DeviceHandle& handle, ParkedWait& wait) {
    wait.overlapped.event = &wait.event;
    wait.started = handle.DeviceIoControl(IOCTL_QUILL_WAIT_EVENT, nullptr, 0, &wait.notification,
                                          sizeof(wait.notification), nullptr, &wait.overlapped);
  }

  // A held connection as the ask callout queues it.
  static std::uint64_t Hold() {
    HeldRequest* request = AllocateHeldRequest(QUILL_ASK_REQUEST_FIXED_SIZE);
    EXPECT_NE(request, nullptr);
    std::uint64_t id = 0;
    EXPECT_EQ(HoldRequest(request, &id), STATUS_SUCCESS);
    return id;
  }

  void AdvanceSeconds(std::uint64_t seconds) {
    clock_.Advance100ns(seconds * 10'000'000);
    kernel::SettleTimedWaits();
  }

  ManualClock clock_;
  ScopedClockOverride clockOverride_{clock_};
  // The driver registers its callouts with the filtering engine at load.
  FilteringEngine engine_;
  kernel::ScopedFilteringEngine installedEngine_{engine_};
  kernel::InProcessDeviceIo io_;
  ScopedDeviceIoProvider provider_{io_};
  std::size_t blocksBefore_ = 0;
  DeviceHandle handle_;
  DeviceHandle other_;
};

TEST_F(DriverTest, SecondOpenIsBusyAndLeavesTheFirstWorking) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  EXPECT_EQ(Open(other_), ERROR_BUSY);
  EXPECT_FALSE(other_.IsOpen());
  EXPECT_EQ(Driver().serviceConnected, 1);

  Reply reply = Call(handle_, IOCTL_QUILL_GET_IDENTITY_CONTRACT, {}, 4);
  EXPECT_EQ(reply.error, ERROR_SUCCESS);
  EXPECT_EQ(reply.bytes, 4u);
  EXPECT_EQ(reply.FirstWord(), QUILL_IDENTITY_CONTRACT_VERSION);
}

TEST_F(DriverTest, ClosingDisconnectsAndTheDeviceOpensAgain) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  Hold();
  Hold();
  ParkedWait wait;
  Park(handle_, wait);
  ASSERT_EQ(wait.started, ERROR_IO_PENDING);

  handle_.Close();
  EXPECT_EQ(wait.Finish().error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Driver().serviceConnected, 0);
  EXPECT_EQ(HeldRequestCount(), 0) << "closing blocks every held connection";

  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  EXPECT_EQ(Driver().serviceConnected, 1);
}

TEST_F(DriverTest, OpenNeedsSystemOrAdministrators) {
  kernel::InProcessDeviceIo userIo(kernel::CallerIdentity::StandardUser());
  ScopedDeviceIoProvider user(userIo);
  EXPECT_EQ(Open(handle_), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Driver().serviceConnected, 0);
}

TEST_F(DriverTest, WaitEventParksUntilABitIsRaised) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  ParkedWait wait;
  Park(handle_, wait);
  ASSERT_EQ(wait.started, ERROR_IO_PENDING);
  EXPECT_TRUE(wait.Pending());

  RaiseNotificationBits(QUILL_EVENT_DISCARDS);
  Reply reply = wait.Finish();
  EXPECT_EQ(reply.error, ERROR_SUCCESS);
  EXPECT_EQ(reply.bytes, 16u);
  EXPECT_EQ(wait.notification.eventBits, QUILL_EVENT_DISCARDS);
  EXPECT_EQ(wait.notification.value, 0u);
}

TEST_F(DriverTest, BitsRaisedWhileNothingIsParkedArriveTogether) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  RaiseNotificationBits(QUILL_EVENT_LOCAL_INCOMING);
  SignalPendingAskChanged(3);
  RaiseNotificationBits(QUILL_EVENT_DISCARDS);

  ParkedWait first;
  Park(handle_, first);
  EXPECT_EQ(first.started, ERROR_SUCCESS) << "pending bits complete the request at once";
  EXPECT_EQ(first.notification.eventBits, 0x7u);
  EXPECT_EQ(first.notification.value, 3u);

  ParkedWait second;
  Park(handle_, second);
  EXPECT_EQ(second.started, ERROR_IO_PENDING) << "a delivery clears the record";
  EXPECT_EQ(handle_.CancelIoEx(), ERROR_SUCCESS);
  EXPECT_EQ(second.Finish().error, ERROR_OPERATION_ABORTED);
}

TEST_F(DriverTest, OneBitCompletesOneOfTwoParkedRequests) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  ParkedWait first, second;
  Park(handle_, first);
  Park(handle_, second);
  ASSERT_EQ(first.started, ERROR_IO_PENDING);
  ASSERT_EQ(second.started, ERROR_IO_PENDING);

  RaiseNotificationBits(QUILL_EVENT_LOCAL_INCOMING);
  EXPECT_EQ(first.Finish().error, ERROR_SUCCESS);
  EXPECT_EQ(first.notification.eventBits, QUILL_EVENT_LOCAL_INCOMING);
  EXPECT_TRUE(second.Pending());

  EXPECT_EQ(handle_.CancelIoEx(), ERROR_SUCCESS);
  Reply cancelled = second.Finish();
  EXPECT_EQ(cancelled.error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(cancelled.bytes, 0u);
  EXPECT_EQ(handle_.CancelIoEx(), ERROR_NOT_FOUND) << "nothing is left to cancel";
}

TEST_F(DriverTest, NoRaisedBitIsLostWhileTheServiceParksAgain) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  std::atomic<std::uint64_t> seen{0};
  std::atomic<bool> done{false};
  std::atomic<bool> finished{false};
  std::thread service([&] {
    while (!done.load()) {
      ParkedWait wait;
      Park(handle_, wait);
      if (wait.started == ERROR_IO_PENDING && wait.Finish().error != ERROR_SUCCESS) break;
      seen.fetch_or(wait.notification.eventBits);
    }
    finished.store(true);
  });
  for (int round = 0; round < 200; ++round) {
    const std::uint64_t bit = round % 2 == 0 ? QUILL_EVENT_LOCAL_INCOMING : QUILL_EVENT_DISCARDS;
    seen.store(0);
    RaiseNotificationBits(bit);
    int spins = 0;
    while ((seen.load() & bit) == 0 && spins++ < 200000) std::this_thread::yield();
    if ((seen.load() & bit) == 0) {
      ADD_FAILURE() << "bit lost in round " << round;
      break;
    }
  }
  done.store(true);
  // The service may park once more after any single cancel.
  while (!finished.load()) {
    handle_.CancelIoEx();
    std::this_thread::yield();
  }
  service.join();
}

TEST_F(DriverTest, UnknownCodesAreInvalidFunctions) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  for (std::uint32_t code : {QuillReadCode(0x80E), QuillWriteCode(0x7FF),
                             CtlCode(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_READ_ACCESS)}) {
    Reply reply = Call(handle_, code, {}, 64);
    EXPECT_EQ(reply.error, ERROR_INVALID_FUNCTION) << std::hex << code;
    EXPECT_EQ(reply.bytes, 0u);
  }
}

TEST_F(DriverTest, ShortBuffersAreRefused) {
  struct Case {
    std::uint32_t code;
    std::size_t input;
    std::uint32_t output;
    Win32Error expected;
  };
  const Case cases[] = {
      {IOCTL_QUILL_WAIT_EVENT, 0, 15, ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_QUILL_GET_IDENTITY_CONTRACT, 0, 3, ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_QUILL_GET_ASK_REQUESTS, 0, 7, ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_QUILL_SET_VERDICT, 15, 0, ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_QUILL_SET_CONFIG, 815, 0, ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_QUILL_GET_NODE_DATA, 0, 239, ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_QUILL_GET_NODE_CHART, 23, 48, ERROR_INVALID_PARAMETER},
      {IOCTL_QUILL_GET_CHART_RANGE, 39, 0, ERROR_INVALID_PARAMETER},
      {IOCTL_QUILL_GET_DISCARDS_V2, 0, 71, ERROR_INSUFFICIENT_BUFFER},
  };
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  for (const Case& c : cases) {
    Reply reply = Call(handle_, c.code, std::vector<std::uint8_t>(c.input), c.output);
    EXPECT_EQ(reply.error, c.expected) << std::hex << c.code;
    EXPECT_EQ(reply.bytes, 0u) << std::hex << c.code;
  }
}

TEST_F(DriverTest, EmptyAskBatchIsEightBytes) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  Reply reply = Call(handle_, IOCTL_QUILL_GET_ASK_REQUESTS, {}, 64);
  ASSERT_EQ(reply.error, ERROR_SUCCESS);
  EXPECT_EQ(reply.bytes, 8u);
  QUILL_ASK_BATCH batch;
  std::memcpy(&batch, reply.output.data(), sizeof(batch));
  EXPECT_EQ(batch.totalSize, 8u);
  EXPECT_EQ(batch.count, 0u);
}

TEST_F(DriverTest, ShortAskBufferGetsTheSizeReport) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  EXPECT_EQ(Hold(), 2u) << "the first request id is 2";
  EXPECT_EQ(Hold(), 3u);
  constexpr std::uint32_t kNeeded = 8 + 2 * QUILL_ASK_REQUEST_FIXED_SIZE;

  // The platform returns no bytes with an error status; the byte count
  // still says 4.
  Reply discarded = Call(handle_, IOCTL_QUILL_GET_ASK_REQUESTS, {}, 16);
  EXPECT_EQ(discarded.error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(discarded.bytes, 4u);
  EXPECT_EQ(discarded.FirstWord(), 0xEEEEEEEEu);

  kernel::SetErrorOutput(kernel::ErrorOutput::Copy);
  Reply copied = Call(handle_, IOCTL_QUILL_GET_ASK_REQUESTS, {}, 16);
  EXPECT_EQ(copied.error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(copied.bytes, 4u);
  EXPECT_EQ(copied.FirstWord(), kNeeded);

  Reply full = Call(handle_, IOCTL_QUILL_GET_ASK_REQUESTS, {}, kNeeded);
  ASSERT_EQ(full.error, ERROR_SUCCESS);
  EXPECT_EQ(full.bytes, kNeeded);
  QUILL_ASK_BATCH batch;
  QUILL_ASK_REQUEST first, second;
  std::memcpy(&batch, full.output.data(), sizeof(batch));
  std::memcpy(&first, full.output.data() + 8, sizeof(first));
  std::memcpy(&second, full.output.data() + 8 + QUILL_ASK_REQUEST_FIXED_SIZE, sizeof(second));
  EXPECT_EQ(batch.totalSize, kNeeded);
  EXPECT_EQ(batch.count, 2u);
  EXPECT_EQ(first.requestId, 2u);
  EXPECT_EQ(first.size, QUILL_ASK_REQUEST_FIXED_SIZE);
  EXPECT_EQ(second.requestId, 3u);
}

TEST_F(DriverTest, HeldRequestsExpireAfterSixtySecondsOfInterruptTime) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  Hold();
  AdvanceSeconds(30);
  Hold();
  ParkedWait wait;
  Park(handle_, wait);
  ASSERT_EQ(wait.started, ERROR_IO_PENDING);

  AdvanceSeconds(29);
  EXPECT_EQ(HeldRequestCount(), 2);
  EXPECT_TRUE(wait.Pending());

  AdvanceSeconds(1);
  ASSERT_EQ(wait.Finish().error, ERROR_SUCCESS);
  EXPECT_EQ(wait.notification.eventBits, QUILL_EVENT_ASK_PENDING);
  EXPECT_EQ(wait.notification.value, 1u) << "the held count left";
  EXPECT_EQ(HeldRequestCount(), 1);

  AdvanceSeconds(30);
  EXPECT_EQ(HeldRequestCount(), 0);
}

TEST_F(DriverTest, WallClockJumpsDoNotExpireHeldRequests) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  Hold();
  clock_.SetSystemTime(clock_.SystemTimeAsFileTime() + 3600LL * 10'000'000);
  AdvanceSeconds(1);
  EXPECT_EQ(HeldRequestCount(), 1);
}

TEST_F(DriverTest, The513thHeldRequestPushesOutTheOldest) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  for (int i = 0; i < kMaxHeldRequests + 1; ++i) Hold();
  EXPECT_EQ(HeldRequestCount(), kMaxHeldRequests);
  Reply reply = Call(handle_, IOCTL_QUILL_GET_ASK_REQUESTS, {}, 8 + 512 * QUILL_ASK_REQUEST_FIXED_SIZE);
  ASSERT_EQ(reply.error, ERROR_SUCCESS);
  QUILL_ASK_REQUEST oldest;
  std::memcpy(&oldest, reply.output.data() + 8, sizeof(oldest));
  EXPECT_EQ(oldest.requestId, 3u);
}

TEST_F(DriverTest, NothingIsHeldWithoutAService) {
  HeldRequest* request = AllocateHeldRequest(QUILL_ASK_REQUEST_FIXED_SIZE);
  ASSERT_NE(request, nullptr);
  std::uint64_t id = 0;
  EXPECT_EQ(HoldRequest(request, &id), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(HeldRequestCount(), 0);
}

TEST_F(DriverTest, UnloadWaitsForTheHandleToClose) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  EXPECT_EQ(kernel::UnloadDriver(kDriverServiceName), STATUS_DEVICE_BUSY);
  handle_.Close();
}

TEST_F(DriverTest, AllocationFailureOfARequestLeaksNothing) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  const auto before = kernel::ReadPoolCounters().attempts;
  ASSERT_EQ(Call(handle_, IOCTL_QUILL_GET_IDENTITY_CONTRACT, {}, 4).error, ERROR_SUCCESS);
  const auto allocations = kernel::ReadPoolCounters().attempts - before;
  ASSERT_GT(allocations, 0u);
  for (std::uint64_t n = 1; n <= allocations; ++n) {
    auto failure = kernel::ScopedPoolFailure::FailNth(n);
    EXPECT_EQ(Call(handle_, IOCTL_QUILL_GET_IDENTITY_CONTRACT, {}, 4).error, ERROR_NO_SYSTEM_RESOURCES) << n;
    EXPECT_TRUE(failure.Triggered());
  }
  EXPECT_EQ(Call(handle_, IOCTL_QUILL_GET_IDENTITY_CONTRACT, {}, 4).error, ERROR_SUCCESS);
}

TEST_F(DriverTest, AllocationFailureOfAnOpenLeavesTheDeviceFree) {
  const auto before = kernel::ReadPoolCounters().attempts;
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  const auto allocations = kernel::ReadPoolCounters().attempts - before;
  handle_.Close();
  for (std::uint64_t n = 1; n <= allocations; ++n) {
    auto failure = kernel::ScopedPoolFailure::FailNth(n);
    EXPECT_EQ(Open(handle_), ERROR_NO_SYSTEM_RESOURCES) << n;
    EXPECT_TRUE(failure.Triggered());
    EXPECT_EQ(Driver().serviceConnected, 0);
  }
  EXPECT_EQ(Open(handle_), ERROR_SUCCESS) << "a failed open claims nothing";
}

TEST_F(DriverTest, HeldRequestAllocationFailureReturnsNothing) {
  auto failure = kernel::ScopedPoolFailure::FailTag(kDriverPoolTag);
  EXPECT_EQ(AllocateHeldRequest(QUILL_ASK_REQUEST_FIXED_SIZE), nullptr);
}

// Loading, without the fixture's driver.
template <typename T>
std::vector<std::uint8_t> BytesOf(const T& record) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}

TEST_F(DriverTest, SettingsAreAppliedOrRefusedWhole) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  QUILL_DRIVER_SETTINGS settings{};
  settings.mask = QUILL_SETTINGS_ALL + 1;
  settings.discardRingCapacity = 10;
  EXPECT_EQ(Call(handle_, IOCTL_QUILL_SET_CONFIG, BytesOf(settings), 0).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Driver().settings.discardRingCapacity, 4096u);

  settings.mask = QUILL_SETTINGS_DISCARD_LIMITS;
  Reply reply = Call(handle_, IOCTL_QUILL_SET_CONFIG, BytesOf(settings), 0);
  EXPECT_EQ(reply.error, ERROR_SUCCESS);
  EXPECT_EQ(reply.bytes, 0u);
  EXPECT_EQ(Driver().settings.discardRingCapacity, 10u);
}

TEST_F(DriverTest, APowerTransitionTellsTheServiceWithValueZero) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  Hold();
  Hold();
  ParkedWait transition;
  Park(handle_, transition);

  EXPECT_EQ(Call(handle_, IOCTL_QUILL_SET_POWER_TRANSITION, BytesOf(QUILL_POWER_STATE{1, 1}), 0).error,
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Call(handle_, IOCTL_QUILL_SET_POWER_TRANSITION, BytesOf(QUILL_POWER_STATE{2, 0}), 0).error,
            ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(transition.Pending());
  EXPECT_EQ(Call(handle_, IOCTL_QUILL_SET_POWER_TRANSITION, BytesOf(QUILL_POWER_STATE{1, 0}), 0).error, ERROR_SUCCESS);
  ASSERT_EQ(transition.Finish().error, ERROR_SUCCESS);
  EXPECT_EQ(transition.notification.eventBits, QUILL_EVENT_ASK_PENDING);
  EXPECT_EQ(transition.notification.value, 0u);
  EXPECT_EQ(HeldRequestCount(), 0);
  EXPECT_EQ(Call(handle_, IOCTL_QUILL_SET_POWER_TRANSITION, BytesOf(QUILL_POWER_STATE{0, 0}), 0).error, ERROR_SUCCESS);
}

TEST_F(DriverTest, DiscardDrainsAnswerWithTheirHeaders) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  Reply v1 = Call(handle_, IOCTL_QUILL_GET_DISCARDS, {}, 56 + 120);
  EXPECT_EQ(v1.error, ERROR_SUCCESS);
  EXPECT_EQ(v1.bytes, 56u);
  EXPECT_EQ(v1.FirstWord(), 56u);
  Reply v2 = Call(handle_, IOCTL_QUILL_GET_DISCARDS_V2, {}, 72);
  EXPECT_EQ(v2.error, ERROR_SUCCESS);
  EXPECT_EQ(v2.bytes, 72u);
  QUILL_DISCARD_HEADER_V2 header;
  std::memcpy(&header, v2.output.data(), sizeof(header));
  EXPECT_EQ(header.capacity, 4096u);
  EXPECT_EQ(header.count, 0u);
}

TEST_F(DriverTest, ReplyEvidenceNeedsRoomForTheWholeRing) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  Reply small = Call(handle_, IOCTL_QUILL_GET_REPLY_EVIDENCE, {}, 1 << 20);
  EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small.bytes, 0u) << "no size report";
  Reply reply = Call(handle_, IOCTL_QUILL_GET_REPLY_EVIDENCE, {}, QUILL_REPLY_EVIDENCE_MIN_OUTPUT);
  EXPECT_EQ(reply.error, ERROR_SUCCESS);
  EXPECT_EQ(reply.bytes, 32u);
  EXPECT_EQ(reply.FirstWord(), 1u) << "version";
}

TEST_F(DriverTest, CounterResetSucceedsWithoutOutput) {
  ASSERT_EQ(Open(handle_), ERROR_SUCCESS);
  const std::uint64_t generation = Driver().resetGeneration;
  Reply reply = Call(handle_, IOCTL_QUILL_RESET_COUNTERS, {}, 0);
  EXPECT_EQ(reply.error, ERROR_SUCCESS);
  EXPECT_EQ(reply.bytes, 0u);
  EXPECT_EQ(Driver().resetGeneration, generation + 1);
}

class DriverLoadTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  ScopedClockOverride clockOverride_{clock_};
  // The driver registers its callouts with the filtering engine at load.
  FilteringEngine engine_;
  kernel::ScopedFilteringEngine installedEngine_{engine_};
};

TEST_F(DriverLoadTest, EveryAllocationFailureOfTheLoadFailsItCleanly) {
  const std::size_t blocks = kernel::OutstandingPoolBlocks();
  const auto counters = kernel::ReadPoolCounters();
  ASSERT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_SUCCESS);
  const auto allocations = kernel::ReadPoolCounters().attempts - counters.attempts;
  EXPECT_EQ(kernel::ReadPoolCounters().executableAllocations, counters.executableAllocations)
      << "the driver allocates non-executable pool only";
  ASSERT_EQ(kernel::UnloadDriver(kDriverServiceName), STATUS_SUCCESS);
  ASSERT_EQ(kernel::OutstandingPoolBlocks(), blocks);

  for (std::uint64_t n = 1; n <= allocations; ++n) {
    auto failure = kernel::ScopedPoolFailure::FailNth(n);
    EXPECT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_INSUFFICIENT_RESOURCES) << n;
    EXPECT_TRUE(failure.Triggered());
    EXPECT_FALSE(kernel::IsDriverLoaded(kDriverServiceName));
    EXPECT_EQ(kernel::OutstandingPoolBlocks(), blocks) << "allocation " << n;
  }
  ASSERT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_SUCCESS);
  EXPECT_EQ(kernel::UnloadDriver(kDriverServiceName), STATUS_SUCCESS);
}

TEST_F(DriverLoadTest, NoWorkerThreadMeansNoDriver) {
  auto failure = kernel::ScopedPoolFailure::FailTag(kernel::PoolTag("Thre"));
  EXPECT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_INSUFFICIENT_RESOURCES);
  DeviceHandle handle;
  kernel::InProcessDeviceIo io;
  ScopedDeviceIoProvider provider(io);
  EXPECT_EQ(CreateDeviceFile(QUILL_USER_DEVICE_PATH, kAccess, &handle), ERROR_FILE_NOT_FOUND)
      << "a failed load leaves no device behind";
}

}  // namespace
}  // namespace quill::drv
