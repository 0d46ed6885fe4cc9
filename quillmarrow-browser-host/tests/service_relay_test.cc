// The relay to the service's browser pipe, against a pipe this test serves:
// the server must be the running "quillsvc" before a byte is sent.
#include "browserhost/service_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/machine_root_scope.h"
#include "platform/named_pipe.h"
#include "platform/process.h"
#include "platform/test_machine.h"
#include "tests/fake_service_manager.h"
#include "tests/memory_stream.h"

namespace quill::browserhost {
namespace {

using ui_lib::testing::FakeServiceManager;

// A machine whose pipe folder this process serves and opens pipes in.
struct PipeMachine {
  platform::TestMachine machine;
  ::quill::testing::MachineRootScope root{machine};
};

// The server end of a pipe names this process; call inside a test machine.
std::uint32_t OwnPid() {
  platform::PipeHandle instance;
  platform::CreateNamedPipe(u"\\\\.\\pipe\\own-pid", platform::PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, {}, &instance);
  std::uint32_t pid = 0;
  instance.ServerProcessId(&pid);
  return pid;
}

// One instance of the browser pipe served by a thread of this test: it reads
// what the client sends (until the end) and answers a whole frame with
// `reply`.
class BrowserPipeDouble {
 public:
  explicit BrowserPipeDouble(std::string reply) : reply_(std::move(reply)) {
    EXPECT_EQ(CreateOnceTheNameIsFree(), platform::ERROR_SUCCESS);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BrowserPipeDouble() { thread_.join(); }
  // The bytes the client sent before the server answered or the client left.
  std::string Received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  void Serve() {
    instance_.Connect(nullptr);
    char buffer[65536];
    for (;;) {
      std::uint32_t got = 0;
      if (instance_.Read(buffer, sizeof buffer, &got, nullptr) != platform::ERROR_SUCCESS || got == 0) break;
      received_.append(buffer, got);
      if (received_.size() >= 4) {
        const auto* h = reinterpret_cast<const unsigned char*>(received_.data());
        const std::size_t length = h[0] | h[1] << 8 | h[2] << 16 | static_cast<std::size_t>(h[3]) << 24;
        if (received_.size() >= 4 + length) {
          const std::string frame = testing::Frame(reply_);
          std::uint32_t wrote = 0;
          instance_.Write(frame.data(), static_cast<std::uint32_t>(frame.size()), &wrote, nullptr);
          break;
        }
      }
    }
    instance_.Disconnect();
  }

  // The name stays taken (ERROR_ACCESS_DENIED) until the previous double's
  // instance and the client's handle are all gone, which a loaded machine
  // finishes only a while after that double was destroyed.
  platform::Win32Error CreateOnceTheNameIsFree() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const platform::Win32Error error = platform::CreateNamedPipe(kBrowserPipeName, platform::PIPE_ACCESS_DUPLEX, 0,
                                                                   1, 65536, 65536, 0, {}, &instance_);
      if (error != platform::ERROR_ACCESS_DENIED || std::chrono::steady_clock::now() >= deadline) return error;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string reply_;
  platform::PipeHandle instance_;
  std::string received_;
  std::thread thread_;
};

TEST(ServiceRelay, ABatchGoesToTheRunningServiceAndItsReplyIsRead) {
  PipeMachine machine;
  FakeServiceManager manager;
  manager.SetStatus(FakeServiceManager::Running(OwnPid()));
  BrowserPipeDouble pipe(R"({"ok":true,"received":3,"stored":2})");
  HostLog log;
  const ServiceRelayResult result = RelayBatchToService(R"({"observations":[]})", log);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.received, 3u);
  EXPECT_EQ(result.stored, 2u);
  EXPECT_FALSE(result.browserDomainBaselineCount);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(pipe.Received(), testing::Frame(R"({"observations":[]})"));
}

TEST(ServiceRelay, AServerThatIsNotTheRunningServiceGetsNoByte) {
  PipeMachine machine;
  struct Case {
    const char* what;
    bool withManager;
    platform::ServiceStatusProcess status;
  };
  platform::ServiceStatusProcess stopped = FakeServiceManager::Running(OwnPid());
  stopped.status.currentState = platform::SERVICE_STOPPED;
  platform::ServiceStatusProcess shared = FakeServiceManager::Running(OwnPid());
  shared.status.serviceType = 0x20;
  const Case cases[] = {
      {"no service manager knows quillsvc", false, {}},
      {"another pid", true, FakeServiceManager::Running(OwnPid() + 1)},
      {"not running", true, stopped},
      {"a shared process", true, shared},
  };
  for (const Case& c : cases) {
    std::optional<FakeServiceManager> manager;
    if (c.withManager) manager.emplace().SetStatus(c.status);
    BrowserPipeDouble pipe(R"({"ok":true})");
    HostLog log;
    const ServiceRelayResult result = RelayBatchToService("{}", log);
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_EQ(result.error, kServerIdentityText) << c.what;
    EXPECT_EQ(pipe.Received(), "") << c.what;
  }
}

TEST(ServiceRelay, NoPipeOrABusyOneIsUnavailable) {
  PipeMachine machine;
  FakeServiceManager manager;
  manager.SetStatus(FakeServiceManager::Running(OwnPid()));
  HostLog log;
  EXPECT_EQ(RelayBatchToService("{}", log).error, kPipeUnavailableText);

  // The only instance stays taken for longer than the host waits.
  BrowserPipeDouble pipe(R"({"ok":true})");
  platform::PipeHandle holder;
  ASSERT_EQ(platform::OpenPipe(kBrowserPipeName, 0x00100083, 0, &holder), platform::ERROR_SUCCESS);
  EXPECT_EQ(RelayBatchToService("{}", log).error, kPipeUnavailableText);
  holder.Close();
  pipe.Received();
}

TEST(ServiceRelay, RepliesAreReadAsTheHostReadsThem) {
  struct Case {
    std::string reply;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {R"({"ok":true,"received":3,"stored":2})", true, ""},
      {R"({"ok":false,"received":3,"stored":0,"error":"browser connector disabled"})", false,
       "browser connector disabled"},
      {R"({"ok":false})", false, std::string(kRejectedText)},
      {R"({"ok":"true"})", false, std::string(kRejectedText)},
  };
  for (const Case& c : cases) {
    const ServiceRelayResult result = ReadServiceReply(c.reply);
    EXPECT_EQ(result.ok, c.ok) << c.reply;
    EXPECT_EQ(result.error, c.error) << c.reply;
  }
  const ServiceRelayResult counted = ReadServiceReply(
      R"({"ok":true,"browserDomainBaselineCount":1,"browserDomainTotalCount":4,"browserDomainAddedCount":3})");
  EXPECT_EQ(counted.browserDomainBaselineCount, 1u);
  EXPECT_EQ(counted.browserDomainTotalCount, 4u);
  EXPECT_EQ(counted.browserDomainAddedCount, 3u);
}

}  // namespace
}  // namespace quill::browserhost
