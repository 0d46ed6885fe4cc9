// Device handles over quillhost's socket: a small test driver in this
// process's stand-in kernel, an in-process quillhost server and the
// platform's socket provider, so every byte crosses the real transport.
#include "quillhost/device_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "platform/device_io.h"
#include "platform/device_io_codes.h"
#include "platform/host_device_io.h"
#include "platform/host_protocol.h"
#include "platform/kernel_framework.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_pool.h"
#include "quillhost/host_server.h"
#include "quillhost/process_launcher.h"

namespace quill::host {
namespace {

using namespace platform;
using namespace platform::kernel;
namespace hp = platform::host_protocol;

constexpr std::uint32_t kEcho = CtlCode(0x8000, 0x900, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr std::uint32_t kPark = CtlCode(0x8000, 0x901, METHOD_BUFFERED, FILE_READ_ACCESS);
// A size report: STATUS_BUFFER_TOO_SMALL, 4 bytes, 4096 in the first u32.
constexpr std::uint32_t kSizeReport = CtlCode(0x8000, 0x902, METHOD_BUFFERED, FILE_READ_ACCESS);
// Fills the whole output buffer with byte i = i % 251.
constexpr std::uint32_t kFill = CtlCode(0x8000, 0x903, METHOD_BUFFERED, FILE_READ_ACCESS);

struct {
  FxQueue* manual = nullptr;
  std::atomic<int> closes{0};
} driver;

void OnDeviceControl(FxQueue*, FxRequest* request, std::size_t outputLength, std::size_t inputLength,
                     std::uint32_t code) {
  void* buffer = nullptr;
  std::size_t length = 0;
  switch (code) {
    case kEcho:
      RequestCompleteWithInformation(request, STATUS_SUCCESS, std::min(inputLength, outputLength));
      return;
    case kPark:
      RequestForwardToIoQueue(request, driver.manual);
      return;
    case kFill:
      if (RequestRetrieveOutputBuffer(request, 1, &buffer, &length) != STATUS_SUCCESS) break;
      for (std::size_t i = 0; i < length; ++i) static_cast<std::uint8_t*>(buffer)[i] = static_cast<std::uint8_t>(i % 251);
      RequestCompleteWithInformation(request, STATUS_SUCCESS, length);
      return;
    case kSizeReport:
      if (RequestRetrieveOutputBuffer(request, 4, &buffer, &length) != STATUS_SUCCESS) break;
      std::memcpy(buffer, "\x00\x10\x00\x00", 4);
      RequestCompleteWithInformation(request, STATUS_BUFFER_TOO_SMALL, 4);
      return;
  }
  RequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS TestDriverEntry(DriverObject* object, std::u16string_view) {
  FxDriverConfig config;
  config.nonPnp = true;
  config.unload = [](FxDriver*) {};
  FxDriver* framework = nullptr;
  NTSTATUS status = CreateFrameworkDriver(object, config, &framework);
  if (status != STATUS_SUCCESS) return status;
  FxDeviceInit* init = AllocateControlDeviceInit(framework, u"D:P(A;;GA;;;SY)");
  if (init == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  DeviceInitAssignName(init, u"\\Device\\TransportTest");
  FxFileObjectConfig files;
  files.close = [](FxFileObject*) { ++driver.closes; };
  DeviceInitSetFileObjectConfig(init, files);
  FxDevice* device = nullptr;
  if ((status = CreateDevice(&init, &device)) != STATUS_SUCCESS) {
    FreeDeviceInit(init);
    return status;
  }
  FxQueueConfig parallel;
  parallel.dispatch = DispatchType::Parallel;
  parallel.defaultQueue = true;
  parallel.deviceControl = OnDeviceControl;
  FxQueueConfig manual;
  manual.dispatch = DispatchType::Manual;
  FxQueue* queue = nullptr;
  if ((status = CreateSymbolicLink(device, u"\\DosDevices\\TransportTest")) != STATUS_SUCCESS ||
      (status = CreateIoQueue(device, parallel, &queue)) != STATUS_SUCCESS ||
      (status = CreateIoQueue(device, manual, &driver.manual)) != STATUS_SUCCESS) {
    DeleteDevice(device);
    return status;
  }
  ControlFinishInitializing(device);
  return STATUS_SUCCESS;
}

std::string SocketPath() {
  std::random_device random;
  return (std::filesystem::temp_directory_path() / ("quillhost-test-" + std::to_string(random()) + ".sock"))
      .string();
}

struct Call {
  Event event{EventReset::Manual};
  Overlapped overlapped;
  std::vector<std::uint8_t> output;
  Win32Error started = 0;
  Win32Error Result(std::uint32_t* bytes = nullptr, std::uint32_t waitMs = 2000) {
    std::uint32_t count = 0;
    return GetOverlappedResult(overlapped, bytes ? bytes : &count, waitMs);
  }
};

class DeviceConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver.closes = 0;
    ASSERT_EQ(LoadDriver(u"transporttest", TestDriverEntry), STATUS_SUCCESS);
    server_.Start();
    ASSERT_EQ(CreateDeviceFile(u"\\\\.\\TransportTest", GENERIC_READ, &handle_), ERROR_SUCCESS);
  }
  void TearDown() override {
    handle_.Close();
    server_.Stop();
    EXPECT_EQ(UnloadDriver(u"transporttest"), STATUS_SUCCESS);
    SetErrorOutput(ErrorOutput::Discard);
  }

  void Start(Call& call, std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outputLength) {
    call.overlapped.event = &call.event;
    call.output.assign(outputLength, 0xEE);
    call.started = handle_.DeviceIoControl(code, input.data(), static_cast<std::uint32_t>(input.size()),
                                           call.output.data(), outputLength, nullptr, &call.overlapped);
  }

  const std::string socket_ = SocketPath();
  ProcessLauncher launcher_{{}, [](std::uint32_t, std::int32_t) {}};
  ServiceManagerModel model_{{}, launcher_, {}};
  HostServer server_{model_, socket_, ""};
  HostDeviceIo io_{socket_};
  ScopedDeviceIoProvider provider_{io_};
  DeviceHandle handle_;
};

TEST_F(DeviceConnectionTest, CarriesBytesAndTheByteCount) {
  const std::uint8_t input[3] = {1, 2, 3};
  std::uint8_t output[8] = {};
  std::uint32_t bytes = 0;
  EXPECT_EQ(handle_.DeviceIoControl(kEcho, input, 3, output, 8, &bytes, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(output, output + 4), (std::vector<std::uint8_t>{1, 2, 3, 0}));
  EXPECT_EQ(handle_.DeviceIoControl(0x1234, nullptr, 0, nullptr, 0, &bytes, nullptr), ERROR_INVALID_FUNCTION);
}

TEST_F(DeviceConnectionTest, OutputLargerThanAFrameArrivesWhole) {
  std::vector<std::uint8_t> output(hp::kDeviceChunkSize + 5);  // two frames
  std::uint32_t bytes = 0;
  ASSERT_EQ(handle_.DeviceIoControl(kFill, nullptr, 0, output.data(), static_cast<std::uint32_t>(output.size()),
                                    &bytes, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(bytes, output.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < output.size(); ++i) wrong += output[i] != i % 251;
  EXPECT_EQ(wrong, 0u);
  // Input beyond one frame is refused before it is sent.
  const std::vector<std::uint8_t> input(hp::kDeviceChunkSize + 1);
  EXPECT_EQ(handle_.DeviceIoControl(kEcho, input.data(), static_cast<std::uint32_t>(input.size()), nullptr, 0,
                                    &bytes, nullptr),
            ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(handle_.DeviceIoControl(kEcho, nullptr, 0, nullptr, 0, &bytes, nullptr), ERROR_SUCCESS);
}

TEST_F(DeviceConnectionTest, TheSizeReportReachesTheClientInBothErrorOutputModes) {
  for (const ErrorOutput mode : {ErrorOutput::Copy, ErrorOutput::Discard}) {
    SetErrorOutput(mode);
    std::uint32_t size = 0;
    std::uint32_t bytes = 0;
    EXPECT_EQ(handle_.DeviceIoControl(kSizeReport, nullptr, 0, &size, 4, &bytes, nullptr), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(size, mode == ErrorOutput::Copy ? 4096u : 0u);
  }
}

TEST_F(DeviceConnectionTest, ParkedRequestsHoldUpNoOtherRequestAndCancelTogether) {
  Call first, second, echo;
  Start(first, kPark, {}, 4);
  Start(second, kPark, {}, 4);
  EXPECT_EQ(first.started, ERROR_IO_PENDING);
  EXPECT_EQ(second.started, ERROR_IO_PENDING);
  Start(echo, kEcho, {7}, 1);
  std::uint32_t bytes = 0;
  EXPECT_EQ(echo.Result(&bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(first.Result(nullptr, 0), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(handle_.CancelIoEx(), ERROR_SUCCESS);
  EXPECT_EQ(first.Result(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(second.Result(), ERROR_OPERATION_ABORTED);
}

// Waits read completions off the socket themselves: while one thread waits
// for a parked request, the others' completions must reach them all the same.
TEST_F(DeviceConnectionTest, ThreadsWaitingAtOnceEachGetTheirOwnCompletion) {
  Call parked;
  Start(parked, kPark, {}, 4);
  std::thread parkedWaiter([&] { EXPECT_EQ(parked.Result(nullptr, 10000), ERROR_OPERATION_ABORTED); });
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (std::uint8_t thread = 0; thread < 4; ++thread) {
    callers.emplace_back([&, thread] {
      for (std::uint8_t i = 0; i < 40; ++i) {
        const std::uint8_t input[2] = {thread, i};
        std::uint8_t output[2] = {};
        std::uint32_t bytes = 0;
        const Win32Error error = handle_.DeviceIoControl(kEcho, input, 2, output, 2, &bytes, nullptr);
        wrong += error != ERROR_SUCCESS || bytes != 2 || output[0] != thread || output[1] != i;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(parked.Result(nullptr, 0), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(handle_.CancelIoEx(), ERROR_SUCCESS);
  parkedWaiter.join();
}

// A completion that no wait fetches, or that comes after a wait gave up,
// still completes the request and sets its event.
TEST_F(DeviceConnectionTest, ACompletionNobodyWaitsForStillSetsTheEvent) {
  Call parked;
  Start(parked, kPark, {}, 4);
  EXPECT_EQ(parked.Result(nullptr, 20), WAIT_TIMEOUT);
  EXPECT_EQ(handle_.CancelIoEx(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForEvent(parked.event, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(parked.Result(nullptr, 0), ERROR_OPERATION_ABORTED);
}

TEST_F(DeviceConnectionTest, CloseEndsAWaitOnAnotherThread) {
  Call parked;
  Start(parked, kPark, {}, 4);
  // Whether the wait has begun when the close runs or not, it ends cancelled.
  std::thread waiter([&] { EXPECT_EQ(parked.Result(nullptr, 10000), ERROR_OPERATION_ABORTED); });
  handle_.Close();
  waiter.join();
  EXPECT_EQ(driver.closes.load(), 1);
}

TEST_F(DeviceConnectionTest, AMachineThatGoesAwayFailsTheWaitAndLaterRequests) {
  Call parked;
  Start(parked, kPark, {}, 4);
  std::thread waiter([&] { EXPECT_EQ(parked.Result(nullptr, 10000), ERROR_INVALID_HANDLE); });
  server_.Stop();
  waiter.join();
  std::uint32_t bytes = 0;
  EXPECT_EQ(handle_.DeviceIoControl(kEcho, nullptr, 0, nullptr, 0, &bytes, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceConnectionTest, CloseCompletesWhatIsOutstandingAndClosesTheFile) {
  Call parked;
  Start(parked, kPark, {}, 4);
  handle_.Close();
  EXPECT_EQ(parked.Result(nullptr, 0), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(driver.closes.load(), 1);
  EXPECT_EQ(CreateDeviceFile(u"\\\\.\\TransportTest", GENERIC_READ, &handle_), ERROR_SUCCESS);
}

TEST_F(DeviceConnectionTest, OpenFailuresComeBackAsTheKernelsStatus) {
  DeviceHandle other;
  EXPECT_EQ(CreateDeviceFile(u"\\\\.\\NoSuchDevice", GENERIC_READ, &other), ERROR_FILE_NOT_FOUND);
  // The device grants LocalSystem only; a host user's identity is refused.
  EXPECT_EQ(CallerIdentityOfAccount(0).sids, CallerIdentity::LocalSystem().sids);
  FxFileObject* file = nullptr;
  EXPECT_EQ(OpenFile(u"\\\\.\\TransportTest", GENERIC_READ, CallerIdentityOfAccount(1000), &file),
            STATUS_ACCESS_DENIED);
  HostDeviceIo nowhere(socket_ + ".none");
  ScopedDeviceIoProvider provider(nowhere);
  EXPECT_EQ(CreateDeviceFile(u"\\\\.\\TransportTest", GENERIC_READ, &other), ERROR_FILE_NOT_FOUND);
}

// A device connection driven with raw frames, as a hostile peer sends them.
class RawDeviceConnection {
 public:
  explicit RawDeviceConnection(const std::string& path) {
    Win32Error error = 0;
    socket_ = hp::ConnectUnixSocket(path, error);
    EXPECT_TRUE(Send({{"op", "openDevice"}, {"id", 1}, {"path", "\\\\.\\TransportTest"}, {"access", GENERIC_READ}}));
    EXPECT_EQ(Next().value("status", 1u), static_cast<std::uint32_t>(STATUS_SUCCESS));
  }
  ~RawDeviceConnection() { hp::CloseSocket(socket_); }
  bool Send(const nlohmann::json& frame) { return hp::WriteFrame(socket_, frame); }
  nlohmann::json Next() {
    nlohmann::json frame;
    return hp::ReadFrame(socket_, reader_, frame) ? frame : nlohmann::json();
  }

 private:
  int socket_ = -1;
  hp::FrameReader reader_;
};

const nlohmann::json kMistypedIoctls[] = {
    {{"code", "1"}, {"outputLength", 4}},
    {{"code", kEcho}, {"outputLength", -4}},
    {{"code", kEcho}},
    {{"code", kEcho}, {"outputLength", 4}, {"input", 7}},
    {{"code", kEcho}, {"outputLength", 4}, {"input", "abc"}},
    {{"code", 1ull << 33}, {"outputLength", 4}},
};

TEST_F(DeviceConnectionTest, AMistypedIoctlCompletesAsAnInvalidParameterAndTheHandleGoesOn) {
  RawDeviceConnection raw(socket_);
  std::uint64_t request = 1;
  for (nlohmann::json frame : kMistypedIoctls) {
    frame["op"] = "ioctl";
    frame["request"] = request;
    ASSERT_TRUE(raw.Send(frame));
    const nlohmann::json done = raw.Next();
    EXPECT_EQ(done.value("request", 0u), request) << frame.dump();
    EXPECT_EQ(done.value("status", 0u), static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER)) << frame.dump();
    ++request;
  }
  ASSERT_TRUE(raw.Send({{"op", "ioctl"}, {"request", request}, {"code", kEcho}, {"input", "0102"}, {"outputLength", 2}}));
  EXPECT_EQ(raw.Next().value("output", ""), "0102");
}

TEST_F(DeviceConnectionTest, AnOutputLengthBeyondTheSystemBufferLimitIsRefusedBeforeAllocating) {
  const std::size_t blocks = OutstandingPoolBlocks(PoolTag("IoBu"));
  RawDeviceConnection raw(socket_);
  ASSERT_TRUE(raw.Send({{"op", "ioctl"}, {"request", 1}, {"code", kFill}, {"outputLength", 768u << 20}}));
  const nlohmann::json done = raw.Next();
  EXPECT_EQ(done.value("status", 0u), static_cast<std::uint32_t>(STATUS_INSUFFICIENT_RESOURCES));
  EXPECT_EQ(done.value("output", "-"), "");
  EXPECT_EQ(OutstandingPoolBlocks(PoolTag("IoBu")), blocks);
}

TEST_F(DeviceConnectionTest, AFrameThatIsNoDeviceRequestEndsTheHandle) {
  for (const nlohmann::json& frame : {nlohmann::json{{"op", "ping"}, {"id", 2}}, nlohmann::json{{"op", 7}},
                                      nlohmann::json{{"op", "ioctl"}, {"request", "1"}, {"code", kEcho}}}) {
    const int closes = driver.closes;
    {
      RawDeviceConnection raw(socket_);
      ASSERT_TRUE(raw.Send(frame));
      EXPECT_TRUE(raw.Next().is_null()) << frame.dump();  // closed without a reply
    }
    EXPECT_EQ(driver.closes, closes + 1) << frame.dump();
  }
}

}  // namespace
}  // namespace quill::host
