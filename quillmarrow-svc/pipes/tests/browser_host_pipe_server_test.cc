// The browser host pipe server with clients of the test process: framing,
// limits, the fixed replies, the handler's failures and the bounded
// transfers.
#include "pipes/browser_host_pipe_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/tests/service_log_capture.h"
#include "platform/machine_root_scope.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

PipeClientAdmission AdmitAnyClient(const platform::PipeHandle& pipe, std::string&) {
  PipeClientAdmission admission;
  admission.admitted = true;
  pipe.ClientProcessId(&admission.pid);
  return admission;
}

std::string Header(std::uint32_t n) {
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n >> 16 & 0xFF),
                     static_cast<char>(n >> 24)};
}

// One connection of a browser host, synchronous.
class Client {
 public:
  Client() {
    for (int attempt = 0; attempt < 2000; ++attempt) {
      if (platform::OpenPipe(kBrowserHostPipeName, 0x00100083, 0, &pipe_) == platform::ERROR_SUCCESS) return;
      platform::WaitNamedPipe(kBrowserHostPipeName, 50);
    }
    ADD_FAILURE() << "the browser pipe did not open";
  }
  bool Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      std::uint32_t wrote = 0;
      const auto round = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, 65536));
      if (pipe_.Write(bytes.data() + done, round, &wrote, nullptr) != platform::ERROR_SUCCESS) return false;
      done += wrote;
    }
    return true;
  }
  // Everything the server sent before it closed the connection.
  std::string ReadToEnd() {
    std::string all;
    char buffer[65536];
    for (;;) {
      std::uint32_t got = 0;
      if (pipe_.Read(buffer, sizeof buffer, &got, nullptr) != platform::ERROR_SUCCESS || got == 0) return all;
      all.append(buffer, got);
    }
  }
  void Close() { pipe_.Close(); }

 private:
  platform::PipeHandle pipe_;
};

class BrowserHostPipeServerTest : public ::testing::Test {
 protected:
  void Start(std::uint32_t requestTimeoutMs = 30000) {
    server_.emplace(BrowserHostPipeOptions{AdmitAnyClient, requestTimeoutMs});
    server_->SetRequestHandler(handler_);
    server_->Start();
  }

  platform::TestMachine machine_;
  testing::MachineRootScope root_{machine_};
  testing::ServiceLogCapture log_;
  BrowserHostRequestHandler handler_ = [](std::string_view request) {
    return "{\"echo\":" + std::to_string(request.size()) + "}";
  };
  std::optional<BrowserHostPipeServer> server_;
};

TEST_F(BrowserHostPipeServerTest, TheFixedRepliesHaveTheirLengths) {
  EXPECT_EQ(kInvalidPayloadSizeReply.size(), 67u);
  EXPECT_EQ(kHandlerUnavailableReply.size(), 87u);
  EXPECT_EQ(kHandlerFailedReply.size(), 69u);
}

TEST_F(BrowserHostPipeServerTest, OneRequestOfUpToOneMebibyteGetsTheHandlersReply) {
  Start();
  for (std::uint32_t size : {1u, 1048576u}) {
    Client client;
    ASSERT_TRUE(client.Send(Header(size) + std::string(size, 'x')));
    const std::string reply = "{\"echo\":" + std::to_string(size) + "}";
    EXPECT_EQ(client.ReadToEnd(), Header(static_cast<std::uint32_t>(reply.size())) + reply);
  }
}

TEST_F(BrowserHostPipeServerTest, LengthsOutsideTheLimitGetTheInvalidSizeReply) {
  Start();
  for (std::uint32_t size : {0u, 1048577u}) {
    Client client;
    ASSERT_TRUE(client.Send(Header(size)));
    EXPECT_EQ(client.ReadToEnd(), Header(67) + std::string(kInvalidPayloadSizeReply));
    EXPECT_EQ(log_->WaitFor("Browser host pipe rejected invalid payload size; size=" + std::to_string(size), 1).size(),
              1u);
  }
}

TEST_F(BrowserHostPipeServerTest, HandlerFailuresGetTheirFixedReplies) {
  handler_ = nullptr;
  Start();
  {
    Client client;
    client.Send(Header(2) + "{}");
    EXPECT_EQ(client.ReadToEnd(), Header(87) + std::string(kHandlerUnavailableReply));
  }
  server_->SetRequestHandler([](std::string_view) -> std::string { throw std::runtime_error("disk gone"); });
  {
    Client client;
    client.Send(Header(2) + "{}");
    EXPECT_EQ(client.ReadToEnd(), Header(69) + std::string(kHandlerFailedReply));
    EXPECT_EQ(log_->WaitFor("Browser host request handler failed: disk gone", 1).size(), 1u);
  }
  server_->SetRequestHandler([](std::string_view) -> std::string { throw 7; });
  Client client;
  client.Send(Header(2) + "{}");
  EXPECT_EQ(client.ReadToEnd(), Header(69) + std::string(kHandlerFailedReply));
  EXPECT_EQ(log_->WaitFor("Browser host request handler failed with an unknown exception", 1).size(), 1u);
}

TEST_F(BrowserHostPipeServerTest, APayloadCutShortOrLongerThanDeclaredGetsNoMoreThanOneReply) {
  Start();
  {
    Client client;
    client.Send(Header(100) + std::string(60, 'x'));
    client.Close();
    EXPECT_EQ(log_->WaitFor("Browser host pipe client disconnected before sending full payload", 1).size(), 1u);
  }
  Client longer;
  longer.Send(Header(2) + "{}" + std::string(5000, 'y'));
  EXPECT_EQ(longer.ReadToEnd(), Header(10) + "{\"echo\":2}");
}

TEST_F(BrowserHostPipeServerTest, AStalledClientLosesItsConnectionAndTheNextIsServed) {
  Start(200);
  Client stalled;
  stalled.Send(Header(10));
  EXPECT_EQ(stalled.ReadToEnd(), "");
  EXPECT_EQ(log_->WaitFor("Browser host pipe client disconnected before sending full payload", 1).size(), 1u);
  Client next;
  next.Send(Header(2) + "{}");
  EXPECT_EQ(next.ReadToEnd(), Header(10) + "{\"echo\":2}");
}

// Each byte comes long before a single read could time out; only the one
// deadline of the whole request ends the client.
TEST_F(BrowserHostPipeServerTest, AClientTricklingItsBytesIsCutAtTheRequestDeadlineAndTheNextIsServed) {
  Start(300);
  constexpr std::size_t kPayload = 100;
  Client trickler;
  ASSERT_TRUE(trickler.Send(Header(kPayload)));
  std::size_t sent = 0;
  while (sent < kPayload && trickler.Send("x")) {
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(sent, kPayload) << "the server read the whole trickled payload";
  EXPECT_EQ(log_->WaitFor("Browser host pipe client disconnected before sending full payload", 1).size(), 1u);
  Client next;
  next.Send(Header(2) + "{}");
  EXPECT_EQ(next.ReadToEnd(), Header(10) + "{\"echo\":2}");
}

TEST_F(BrowserHostPipeServerTest, StopEndsATransferInProgress) {
  Start();
  Client client;
  client.Send(Header(10));
  ASSERT_EQ(log_->WaitFor("Quillmarrow browser-host client connected; pid=", 1).size(), 1u);
  const auto before = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(client.ReadToEnd(), "");
  EXPECT_EQ(log_->WaitFor("Browser host pipe server stopped", 1).size(), 1u);
}

TEST_F(BrowserHostPipeServerTest, ARefusedClientIsLoggedAndGetsNothing) {
  server_.emplace(BrowserHostPipeOptions{[](const platform::PipeHandle&, std::string& reason) {
    reason = "pipe client process 7 is not the expected installed Quillmarrow client";
    return PipeClientAdmission{};
  }});
  server_->Start();
  Client client;
  client.Send(Header(2) + "{}");
  EXPECT_EQ(client.ReadToEnd(), "");
  EXPECT_EQ(log_->WaitFor("Quillmarrow rejected a browser-host pipe client; reason=pipe client process 7 is not the "
                          "expected installed Quillmarrow client",
                          1)
                .size(),
            1u);
}

}  // namespace
}  // namespace quill
