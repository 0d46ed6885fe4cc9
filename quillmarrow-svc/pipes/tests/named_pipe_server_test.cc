// The server's life: admission, stop with Goodbye, events to every session,
// and an accept loop that keeps going after failures.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/text_conversion.h"
#include "platform/test_child_process.h"
#include "pipes/tests/ui_pipe_fixture.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using testing::Kind;
using testing::MakeEnvelope;
using testing::MakeRequest;
using ui::EnvelopeKind;

class NamedPipeServerTest : public testing::UiPipeFixture {
 protected:
  using UiPipeFixture::UiPipeFixture;

  // Waits until the server has dropped every finished session.
  bool WaitUntilNoClients() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server_.HasClients()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST_F(NamedPipeServerTest, LogsWhereItListens) {
  StartServer();
  const auto lines = log_->WaitFor("UI named pipe server listening on", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("listening on \\\\.\\pipe\\Tallowmere.Quillmarrow.Service; remote clients rejected; "
                               "elapsedMs="),
            std::string::npos);
}

TEST_F(NamedPipeServerTest, HasClientsFollowsTheSessions) {
  StartServer();
  EXPECT_FALSE(server_.HasClients());
  auto client = ConnectListed();
  EXPECT_TRUE(server_.HasClients());
  client->Close();
  EXPECT_TRUE(WaitUntilNoClients());
}

TEST_F(NamedPipeServerTest, StopSaysGoodbyeToEverySessionGivingEach100Ms) {
  StartServer();
  constexpr int kClients = 3;
  std::vector<std::unique_ptr<testing::UiTestClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(ConnectServed());

  // Each client reads while the server stops: a disconnect drops what is
  // still unread.
  std::vector<std::optional<testing::ReceivedFrame>> goodbyes(kClients);
  std::vector<char> closed(kClients);  // not vector<bool>: each reader writes its own element
  std::vector<std::thread> readers;
  for (int i = 0; i < kClients; ++i) {
    readers.emplace_back([&, i] {
      goodbyes[i] = clients[i]->Receive();
      closed[i] = clients[i]->WaitUntilClosed();
    });
  }
  const auto began = std::chrono::steady_clock::now();
  server_.Stop();
  const auto took = std::chrono::steady_clock::now() - began;
  for (auto& reader : readers) reader.join();
  EXPECT_GE(took, kClients * 100ms);

  for (int i = 0; i < kClients; ++i) {
    ASSERT_TRUE(goodbyes[i]);
    EXPECT_EQ(goodbyes[i]->envelope.kind, Kind(EnvelopeKind::Goodbye));
    EXPECT_EQ(goodbyes[i]->envelope.message, "Quillmarrow service is shutting down.");
    EXPECT_TRUE(closed[i]);
  }
  EXPECT_FALSE(server_.HasClients());
  server_.Stop();  // only the first call acts
}

TEST_F(NamedPipeServerTest, RefusedClientIsLoggedAndDisconnected) {
  NamedPipeServer refusing([](const platform::PipeHandle&, std::string& reason) {
    reason = "pipe client process 7 is not the expected installed Quillmarrow client";
    return PipeClientAdmission{};
  });
  refusing.Start(std::chrono::steady_clock::now());
  testing::UiTestClient client(kUiPipeName);
  ASSERT_TRUE(client.IsOpen());
  EXPECT_TRUE(client.WaitUntilClosed());
  EXPECT_EQ(log_->WaitFor("Quillmarrow rejected a UI pipe client; reason=pipe client process 7 is not the expected "
                          "installed Quillmarrow client",
                          1)
                .size(),
            1u);
  EXPECT_FALSE(refusing.HasClients());
}

// An admission that fails the first accepts, as a thread or a descriptor
// that cannot be made would.
class FailingAcceptTest : public NamedPipeServerTest {
 protected:
  FailingAcceptTest()
      : NamedPipeServerTest([this](const platform::PipeHandle& pipe, std::string& reason) {
          const int call = ++admissionCalls_;
          if (call == 1) throw std::runtime_error("no thread for the session");
          if (call == 2) throw 42;
          return testing::AdmitAnyClient(pipe, reason);
        }) {}
  std::atomic<int> admissionCalls_{0};
};

TEST_F(FailingAcceptTest, KeepsAcceptingAfterTheAcceptFailed) {
  StartServer();
  {
    auto first = Connect();
    EXPECT_TRUE(first->WaitUntilClosed());
  }
  EXPECT_EQ(log_->WaitFor("UI pipe accept failed: no thread for the session", 1).size(), 1u);
  {
    auto second = Connect();
    EXPECT_TRUE(second->WaitUntilClosed());
  }
  const auto unexpected = log_->WaitFor("UI pipe accept failed with an unexpected error", 1);
  ASSERT_EQ(unexpected.size(), 1u);
  const auto third = ConnectListed();
  EXPECT_GE(std::chrono::steady_clock::now() - unexpected[0].at, 900ms);  // it paused a second
  EXPECT_TRUE(server_.HasClients());
}

TEST_F(NamedPipeServerTest, RetriesEverySecondWhileAnotherProcessOwnsThePipeName) {
  auto owner = std::make_unique<platform::TestChildProcess>(
      QUILL_PIPE_TEST_SERVER, std::vector<std::string>{WideToUtf8(kUiPipeName), "ui\\quillui.exe"},
      std::map<std::string, std::string>{{"QUILL_ROOT", machine_.RootHostPath()}});
  ASSERT_EQ(owner->ReadLine(20000), "listening");
  StartServer();
  const auto failures = log_->WaitFor("Failed to create UI named pipe instance; error=5", 3);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_GE(failures[1].at - failures[0].at, 900ms);
  EXPECT_GE(failures[2].at - failures[1].at, 900ms);

  owner.reset();  // ended by its pid
  auto client = ConnectListed();
  EXPECT_TRUE(server_.HasClients());
}

// Clients that open together, each waiting once for a busy pipe and
// retrying once: every one is admitted and served.
TEST_F(NamedPipeServerTest, TwentyClientsOpeningAtOnceAreAllAdmitted) {
  StartServer();
  ConnectServed();  // the server listens
  constexpr std::size_t kClients = 20;
  std::vector<platform::PipeHandle> pipes(kClients);
  std::vector<platform::Win32Error> opened(kClients, platform::ERROR_INVALID_HANDLE);
  std::latch start(kClients);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      opened[i] = testing::OpenWithOneBusyRetry(kUiPipeName, &pipes[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < kClients; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    ASSERT_EQ(opened[i], platform::ERROR_SUCCESS);
    testing::UiTestClient client(std::move(pipes[i]));
    const auto pong = client.Ask(MakeEnvelope(EnvelopeKind::Ping));
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->envelope.kind, Kind(EnvelopeKind::Pong));
  }
}

TEST_F(NamedPipeServerTest, EventsFromEightThreadsReachEverySessionOnce) {
  StartServer();
  constexpr int kThreads = 8;
  constexpr int kEventsPerThread = 25;  // 200 events stay below the queue's 256 frames
  std::vector<std::unique_ptr<testing::UiTestClient>> clients;
  for (int i = 0; i < 2; ++i) clients.push_back(ConnectListed());

  std::vector<std::thread> publishers;
  for (int t = 0; t < kThreads; ++t) {
    publishers.emplace_back([this, t] {
      for (int e = 0; e < kEventsPerThread; ++e) {
        server_.BroadcastEvent("state.changed", "{\"from\":" + std::to_string(t * 1000 + e) + "}");
        server_.HasClients();
      }
    });
  }
  for (auto& publisher : publishers) publisher.join();

  for (auto& client : clients) {
    std::set<std::string> bodies;
    for (int i = 0; i < kThreads * kEventsPerThread; ++i) {
      const auto event = ReceiveSkippingProbes(*client);
      ASSERT_TRUE(event);
      EXPECT_EQ(event->envelope.kind, Kind(EnvelopeKind::Event));
      EXPECT_EQ(event->envelope.method, "state.changed");
      EXPECT_EQ(event->header.rawPayloadSize, 0u);
      EXPECT_NE(event->envelope.serverTimeUnixMs, 0);
      bodies.insert(event->envelope.message);
    }
    EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kThreads * kEventsPerThread));
  }
}

TEST_F(NamedPipeServerTest, EventFromInsideARequestReachesTheAskingSession) {
  server_.SetRequestHandler([this](const ui::Envelope&, ui::Envelope& response, RawPayload&) {
    server_.BroadcastEvent("apps.changed", "{}");
    response.success = true;
    return true;
  });
  StartServer();
  auto client = ConnectListed();
  ASSERT_TRUE(client->Send(MakeRequest("r", "anything")));
  const auto event = ReceiveSkippingProbes(*client);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->envelope.kind, Kind(EnvelopeKind::Event));
  EXPECT_EQ(event->envelope.method, "apps.changed");
  const auto response = ReceiveSkippingProbes(*client);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->envelope.kind, Kind(EnvelopeKind::Response));
}

TEST_F(NamedPipeServerTest, OversizedEventReachesThePublisher) {
  StartServer();
  auto client = ConnectListed();
  EXPECT_THROW(server_.BroadcastEvent("big", std::string(0x100001, 'x')), std::invalid_argument);
}

}  // namespace
}  // namespace quill
