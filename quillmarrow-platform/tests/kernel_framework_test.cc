// The driver framework and the I/O manager, driven through user-mode device
// handles against a small test driver: opens, the parallel and manual queues,
// cancellation, close, buffered output and the error-output option.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/device_io.h"
#include "platform/device_io_codes.h"
#include "platform/kernel_device_io.h"
#include "platform/kernel_framework.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_pool.h"
#include "platform/kernel_sync.h"

namespace quill::platform::kernel {
namespace {

constexpr std::uint32_t kEcho = CtlCode(0x8000, 0x900, METHOD_BUFFERED, FILE_READ_ACCESS);     // copies input to output
constexpr std::uint32_t kPark = CtlCode(0x8000, 0x901, METHOD_BUFFERED, FILE_READ_ACCESS);     // into the manual queue
constexpr std::uint32_t kRelease = CtlCode(0x8000, 0x902, METHOD_BUFFERED, FILE_WRITE_ACCESS); // completes the oldest parked
constexpr std::uint32_t kMeet = CtlCode(0x8000, 0x903, METHOD_BUFFERED, FILE_READ_ACCESS);     // waits for a second sender
constexpr std::uint32_t kFail = CtlCode(0x8000, 0x904, METHOD_BUFFERED, FILE_READ_ACCESS);     // 3 bytes with an error
constexpr std::uint32_t kHold = CtlCode(0x8000, 0x905, METHOD_BUFFERED, FILE_READ_ACCESS);     // the driver keeps it
constexpr std::uint32_t kDirect = CtlCode(0x8000, 0x906, METHOD_IN_DIRECT, FILE_READ_ACCESS);

struct FileContext {
  std::uint32_t opens;
};

// The test driver's state.
struct TestDriver {
  FxQueue* manual = nullptr;
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<int> closes{0};
  std::atomic<int> unloads{0};
  std::atomic<FxRequest*> held{nullptr};
} driver;

void OnDeviceControl(FxQueue*, FxRequest* request, std::size_t outputLength, std::size_t inputLength,
                     std::uint32_t code) {
  void* buffer = nullptr;
  std::size_t length = 0;
  switch (code) {
    case kEcho: {
      if (RequestRetrieveInputBuffer(request, 1, &buffer, &length) != STATUS_SUCCESS) break;
      std::size_t count = std::min(inputLength, outputLength);
      RequestCompleteWithInformation(request, STATUS_SUCCESS, count);  // input and output share the buffer
      return;
    }
    case kPark:
      RequestForwardToIoQueue(request, driver.manual);
      return;
    case kRelease: {
      FxRequest* parked = nullptr;
      NTSTATUS status = IoQueueRetrieveNextRequest(driver.manual, &parked);
      if (status == STATUS_SUCCESS) RequestComplete(parked, STATUS_SUCCESS);
      RequestComplete(request, status);
      return;
    }
    case kMeet: {
      int now = ++driver.inside;
      int most = driver.mostInside.load();
      while (now > most && !driver.mostInside.compare_exchange_weak(most, now)) {
      }
      for (int i = 0; i < 2000 && driver.mostInside.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --driver.inside;
      RequestComplete(request, STATUS_SUCCESS);
      return;
    }
    case kFail:
      RequestRetrieveOutputBuffer(request, 3, &buffer, &length);
      std::memcpy(buffer, "abc", 3);
      RequestCompleteWithInformation(request, STATUS_BUFFER_TOO_SMALL, 3);
      return;
    case kHold:
      driver.held.store(request);
      return;
  }
  RequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
}

void OnCreate(FxDevice*, FxRequest* request, FxFileObject* file) {
  FileObjectGetTypedContext<FileContext>(file)->opens = 1;
  RequestComplete(request, STATUS_SUCCESS);
}

void OnClose(FxFileObject* file) {
  EXPECT_EQ(FileObjectGetTypedContext<FileContext>(file)->opens, 1u);
  ++driver.closes;
}

NTSTATUS TestDriverEntry(DriverObject* object, std::u16string_view) {
  FxDriverConfig config;
  config.nonPnp = true;
  config.unload = [](FxDriver*) { ++driver.unloads; };
  FxDriver* framework = nullptr;
  NTSTATUS status = CreateFrameworkDriver(object, config, &framework);
  if (status != STATUS_SUCCESS) return status;
  FxDeviceInit* init = AllocateControlDeviceInit(framework, u"D:P(A;;GA;;;SY)(A;;GR;;;BU)");
  if (init == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  DeviceInitSetCharacteristics(init, FILE_DEVICE_SECURE_OPEN, false);
  DeviceInitAssignName(init, u"\\Device\\KernelTest");
  FxFileObjectConfig files;
  files.create = OnCreate;
  files.close = OnClose;
  files.context = ContextTypeOf<FileContext>();
  DeviceInitSetFileObjectConfig(init, files);
  FxDevice* device = nullptr;
  status = CreateDevice(&init, &device);
  if (status != STATUS_SUCCESS) {
    FreeDeviceInit(init);
    return status;
  }
  FxQueueConfig parallel;
  parallel.dispatch = DispatchType::Parallel;
  parallel.defaultQueue = true;
  parallel.deviceControl = OnDeviceControl;
  FxQueue* queue = nullptr;
  FxQueueConfig manual;
  manual.dispatch = DispatchType::Manual;
  if ((status = CreateSymbolicLink(device, u"\\DosDevices\\KernelTest")) != STATUS_SUCCESS ||
      (status = CreateIoQueue(device, parallel, &queue)) != STATUS_SUCCESS ||
      (status = CreateIoQueue(device, manual, &driver.manual)) != STATUS_SUCCESS) {
    DeleteDevice(device);
    return status;
  }
  ControlFinishInitializing(device);
  return STATUS_SUCCESS;
}

struct Call {
  Event event{EventReset::Manual};
  Overlapped overlapped;
  std::vector<std::uint8_t> output;
  Win32Error started = ERROR_SUCCESS;

  Win32Error Finish(std::uint32_t* bytes) { return GetOverlappedResult(overlapped, bytes, 5000); }
};

class KernelFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = OutstandingPoolBlocks();
    driver.closes = 0;
    driver.unloads = 0;
    driver.mostInside = 0;
    ASSERT_EQ(LoadDriver(u"kerneltest", TestDriverEntry), STATUS_SUCCESS);
    ASSERT_EQ(CreateDeviceFile(u"\\\\.\\KernelTest", GENERIC_READ | GENERIC_WRITE, &handle_), ERROR_SUCCESS);
  }
  void TearDown() override {
    handle_.Close();
    EXPECT_EQ(UnloadDriver(u"kerneltest"), STATUS_SUCCESS);
    EXPECT_EQ(driver.unloads.load(), 1);
    SetErrorOutput(ErrorOutput::Discard);
    EXPECT_EQ(OutstandingPoolBlocks(), blocks_);
  }

  void Start(Call& call, std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outputLength,
             DeviceHandle* handle = nullptr) {
    call.overlapped.event = &call.event;
    call.output.assign(outputLength, 0xEE);
    call.started = (handle ? *handle : handle_)
                       .DeviceIoControl(code, input.data(), static_cast<std::uint32_t>(input.size()),
                                        call.output.data(), outputLength, nullptr, &call.overlapped);
  }

  InProcessDeviceIo io_;
  ScopedDeviceIoProvider provider_{io_};
  DeviceHandle handle_;
  std::size_t blocks_ = 0;
};

TEST_F(KernelFrameworkTest, DeviceNamesResolveThroughTheLink) {
  DeviceHandle other;
  EXPECT_EQ(CreateDeviceFile(u"\\Device\\KERNELTEST", GENERIC_READ, &other), ERROR_SUCCESS);
  other.Close();
  EXPECT_EQ(CreateDeviceFile(u"\\\\.\\NoSuchDevice", GENERIC_READ, &other), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(driver.closes.load(), 1);
}

TEST_F(KernelFrameworkTest, TheSecurityDescriptorDecidesWhoOpensForWhat) {
  InProcessDeviceIo userIo(CallerIdentity::StandardUser());
  ScopedDeviceIoProvider user(userIo);
  DeviceHandle reader;
  EXPECT_EQ(CreateDeviceFile(u"\\\\.\\KernelTest", GENERIC_READ | GENERIC_WRITE, &reader), ERROR_ACCESS_DENIED);
  ASSERT_EQ(CreateDeviceFile(u"\\\\.\\KernelTest", GENERIC_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(reader.DeviceIoControl(kRelease, nullptr, 0, nullptr, 0, nullptr, nullptr), ERROR_ACCESS_DENIED)
      << "a write code needs write access";
  EXPECT_EQ(CreateDeviceFile(u"\\\\.\\KernelTest\\below", GENERIC_READ | GENERIC_WRITE, &reader),
            ERROR_ACCESS_DENIED)
      << "secure open checks names below the device too";
}

TEST_F(KernelFrameworkTest, BufferedOutputComesBackWithItsByteCount) {
  std::uint8_t output[4] = {};
  std::uint32_t bytes = 0;
  const char input[] = "hello";
  EXPECT_EQ(handle_.DeviceIoControl(kEcho, input, 5, output, sizeof(output), &bytes, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(std::memcmp(output, "hell", 4), 0);
  EXPECT_EQ(handle_.DeviceIoControl(kDirect, nullptr, 0, nullptr, 0, &bytes, nullptr), ERROR_NOT_SUPPORTED);
}

TEST_F(KernelFrameworkTest, ErrorOutputIsCopiedOnlyWhenAsked) {
  for (ErrorOutput mode : {ErrorOutput::Discard, ErrorOutput::Copy}) {
    SetErrorOutput(mode);
    std::uint8_t output[8];
    std::memset(output, 'x', sizeof(output));
    std::uint32_t bytes = 0;
    Event event(EventReset::Manual);
    Overlapped overlapped;
    overlapped.event = &event;
    EXPECT_EQ(handle_.DeviceIoControl(kFail, nullptr, 0, output, sizeof(output), &bytes, &overlapped),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(bytes, 3u) << "the byte count is reported with the failure";
    EXPECT_EQ(GetOverlappedResult(overlapped, &bytes, 0), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(std::memcmp(output, mode == ErrorOutput::Copy ? "abcx" : "xxxx", 4), 0);
  }
}

TEST_F(KernelFrameworkTest, ParallelQueuePresentsRequestsAtOnce) {
  std::thread second([&] { EXPECT_EQ(handle_.DeviceIoControl(kMeet, nullptr, 0, nullptr, 0, nullptr, nullptr), ERROR_SUCCESS); });
  EXPECT_EQ(handle_.DeviceIoControl(kMeet, nullptr, 0, nullptr, 0, nullptr, nullptr), ERROR_SUCCESS);
  second.join();
  EXPECT_EQ(driver.mostInside.load(), 2);
}

TEST_F(KernelFrameworkTest, ManualQueueHandsOutRequestsOldestFirst) {
  Call first, second;
  Start(first, kPark, {}, 0);
  Start(second, kPark, {}, 0);
  ASSERT_EQ(first.started, ERROR_IO_PENDING);
  ASSERT_EQ(second.started, ERROR_IO_PENDING);
  EXPECT_EQ(handle_.DeviceIoControl(kRelease, nullptr, 0, nullptr, 0, nullptr, nullptr), ERROR_SUCCESS);
  std::uint32_t bytes;
  EXPECT_EQ(first.Finish(&bytes), ERROR_SUCCESS);
  EXPECT_EQ(GetOverlappedResult(second.overlapped, &bytes, 0), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(handle_.DeviceIoControl(kRelease, nullptr, 0, nullptr, 0, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(second.Finish(&bytes), ERROR_SUCCESS);
  EXPECT_EQ(handle_.DeviceIoControl(kRelease, nullptr, 0, nullptr, 0, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(KernelFrameworkTest, CancelCompletesQueuedRequests) {
  Call parked;
  Start(parked, kPark, {}, 16);
  ASSERT_EQ(parked.started, ERROR_IO_PENDING);
  EXPECT_EQ(handle_.CancelIoEx(), ERROR_SUCCESS);
  std::uint32_t bytes = 1;
  EXPECT_EQ(parked.Finish(&bytes), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(KernelFrameworkTest, CloseWaitsForRequestsTheDriverHolds) {
  Call parked, held;
  Start(parked, kPark, {}, 0);
  Start(held, kHold, {}, 0);
  ASSERT_EQ(held.started, ERROR_IO_PENDING);
  handle_.Close();
  std::uint32_t bytes;
  EXPECT_EQ(parked.Finish(&bytes), ERROR_OPERATION_ABORTED) << "closing cancels queued requests";
  EXPECT_EQ(driver.closes.load(), 0) << "the close waits for the held request";
  FxRequest* request = driver.held.exchange(nullptr);
  EXPECT_TRUE(RequestIsCanceled(request));
  RequestComplete(request, STATUS_CANCELLED);
  EXPECT_EQ(held.Finish(&bytes), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(driver.closes.load(), 1);
}

TEST_F(KernelFrameworkTest, AWaitThatRunsOutLeavesTheRequestPending) {
  Call parked;
  Start(parked, kPark, {}, 0);
  std::uint32_t bytes;
  EXPECT_EQ(GetOverlappedResult(parked.overlapped, &bytes, 1), WAIT_TIMEOUT);
  EXPECT_EQ(GetOverlappedResult(parked.overlapped, &bytes, 0), ERROR_IO_INCOMPLETE);
  handle_.CancelIoEx();
  EXPECT_EQ(parked.Finish(&bytes), ERROR_OPERATION_ABORTED);
}

TEST_F(KernelFrameworkTest, CloseWhileAnotherThreadSends) {
  std::atomic<int> sent{0};
  std::thread sender([&] {
    std::uint8_t output[2];
    for (;;) {
      Win32Error error = handle_.DeviceIoControl(kEcho, "ab", 2, output, 2, nullptr, nullptr);
      if (error == ERROR_INVALID_HANDLE) return;
      EXPECT_EQ(error, ERROR_SUCCESS);
      ++sent;
    }
  });
  while (sent.load() < 10) std::this_thread::yield();
  handle_.Close();
  sender.join();
  EXPECT_EQ(driver.closes.load(), 1);
}

TEST_F(KernelFrameworkTest, UnloadIsRefusedWhileAHandleIsOpen) {
  EXPECT_EQ(UnloadDriver(u"kerneltest"), STATUS_DEVICE_BUSY);
  EXPECT_EQ(LoadDriver(u"kerneltest", TestDriverEntry), STATUS_IMAGE_ALREADY_LOADED);
}

TEST_F(KernelFrameworkTest, RequestAllocationFailureIsReported) {
  auto failure = ScopedPoolFailure::FailTag(PoolTag("IoBu"));
  std::uint8_t output[4];
  EXPECT_EQ(handle_.DeviceIoControl(kEcho, "ab", 2, output, 4, nullptr, nullptr), ERROR_NO_SYSTEM_RESOURCES);
}

TEST(KernelSecurityTest, SddlAccessChecks) {
  auto descriptor = ParseSddl(u"D:P(A;;GA;;;SY)(A;;GA;;;BA)");
  ASSERT_TRUE(descriptor);
  EXPECT_TRUE(descriptor->protectedDacl);
  EXPECT_TRUE(AccessCheck(*descriptor, CallerIdentity::LocalSystem(), GENERIC_READ | GENERIC_WRITE));
  EXPECT_FALSE(AccessCheck(*descriptor, CallerIdentity::StandardUser(), GENERIC_READ));
  auto denied = ParseSddl(u"D:(D;;0x2;;;BU)(A;;GA;;;BU)");
  ASSERT_TRUE(denied);
  EXPECT_TRUE(AccessCheck(*denied, CallerIdentity::StandardUser(), GENERIC_READ));
  EXPECT_FALSE(AccessCheck(*denied, CallerIdentity::StandardUser(), GENERIC_WRITE));
  for (const char16_t* bad : {u"O:SY", u"D:(A;;XX;;;SY)", u"D:(A;;GA;;;XY)", u"D:(A;;GA;;SY)", u"D:(A;;GA;;;SY"}) {
    EXPECT_FALSE(ParseSddl(bad)) << "malformed";
  }
}

}  // namespace
}  // namespace quill::platform::kernel
