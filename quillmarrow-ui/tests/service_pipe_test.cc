// The pipe transport under the codec, and the server identity check.
#include "pipe_io/service_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_service.h"
#include "pipe_io/server_identity.h"
#include "pipe_pair.h"
#include "service_client/service_client.h"

namespace quill::ui_lib::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ServicePipe, ATransferMovesAtMostSixtyFourKibibytes) {
  PipePair pipes;
  std::thread writer([&] { pipes.ServerWrite(Bytes(100000, 3)); });
  Bytes buffer(100000);
  auto first = pipe_io::transfer_chunk(pipes.Client(), buffer.data(), buffer.size(), pipe_io::Direction::Read);
  ASSERT_TRUE(first.ok());
  EXPECT_LE(first.value(), kMaxTransferBytes);
  ASSERT_TRUE(pipe_io::read_exact(pipes.Client(), buffer.data() + first.value(), buffer.size() - first.value()).ok());
  writer.join();
  EXPECT_EQ(buffer, Bytes(100000, 3));
}

TEST(ServicePipe, ACancelledPipeStartsNoTransfer) {
  PipePair pipes;
  pipes.Client().Cancel();
  pipes.ServerWrite(Bytes{1, 2});
  std::uint8_t byte = 0;
  auto read = pipe_io::transfer_chunk(pipes.Client(), &byte, 1, pipe_io::Direction::Read);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), MakeIoError(IoErrorKind::TimedOut, "pipe connection aborted"));
  auto nothing = pipe_io::read_exact(pipes.Client(), &byte, 0);
  EXPECT_TRUE(nothing.ok());
}

TEST(ServicePipe, ACancelEndsAWaitingRead) {
  PipePair pipes;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pipes.Client().Cancel();
  });
  std::uint8_t byte = 0;
  auto read = pipe_io::transfer_chunk(pipes.Client(), &byte, 1, pipe_io::Direction::Read);
  canceller.join();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), MakeIoError(IoErrorKind::TimedOut, "pipe operation aborted"));
}

TEST(ServicePipe, ADisconnectedServerFailsTheReadWithTheBrokenPipe) {
  PipePair pipes;
  pipes.ServerDisconnect();
  std::uint8_t byte = 0;
  auto read = pipe_io::transfer_chunk(pipes.Client(), &byte, 1, pipe_io::Direction::Read);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, IoErrorKind::System);
  EXPECT_EQ(read.error().code, platform::ERROR_BROKEN_PIPE);
}

TEST(ServicePipe, OpeningWithoutAServerFailsAtOnce) {
  platform::TestMachine machine;
  quill::testing::MachineRootScope root(machine);
  const auto began = std::chrono::steady_clock::now();
  auto opened = service_client::open_service_pipe(kServicePipeName);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(opened.error().text, "The system cannot find the file specified. (os error 2)");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
}

struct IdentityCase {
  const char* name;
  std::uint32_t state;
  std::uint32_t type;
  std::uint32_t pidOffset;
  bool accepted;
};

TEST(ServerIdentity, OnlyTheRunningOwnProcessServiceOfTheServerPidPasses) {
  platform::TestMachine machine;
  quill::testing::MachineRootScope root(machine);
  FakeService service;
  const IdentityCase cases[] = {
      {"the running service", platform::SERVICE_RUNNING, platform::SERVICE_WIN32_OWN_PROCESS, 0, true},
      {"another process id", platform::SERVICE_RUNNING, platform::SERVICE_WIN32_OWN_PROCESS, 1, false},
      {"stopped", platform::SERVICE_STOPPED, platform::SERVICE_WIN32_OWN_PROCESS, 0, false},
      {"interactive", platform::SERVICE_RUNNING, platform::SERVICE_WIN32_OWN_PROCESS | 0x100, 0, false},
      {"shared process", platform::SERVICE_RUNNING, 0x20, 0, false},
  };
  for (const IdentityCase& c : cases) {
    platform::ServiceStatusProcess status = service.RunningStatus();
    status.status.currentState = c.state;
    status.status.serviceType = c.type;
    status.processId += c.pidOffset;
    service.SetServiceStatus(status);
    auto pipe = service_client::open_service_pipe(kServicePipeName);
    // The fake makes its next instance just after it took a client.
    for (int retry = 0; retry < 1000 && !pipe.ok() &&
                        (pipe.error().code == platform::ERROR_PIPE_BUSY || pipe.error().code == platform::ERROR_FILE_NOT_FOUND);
         ++retry) {
      pipe = service_client::open_service_pipe(kServicePipeName);
    }
    ASSERT_TRUE(pipe.ok()) << c.name << ": " << pipe.error().text;
    const std::optional<IoError> refused = verify_pipe_server(pipe.value()->Handle());
    EXPECT_EQ(!refused, c.accepted) << c.name;
    if (refused) {
      EXPECT_EQ(*refused, MakeIoError(IoErrorKind::PermissionDenied, kServerIdentityRefusal)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quill::ui_lib::testing
