// The connection task and requests against the scriptable fake service.
#include "service_client/service_client.h"

#include <gtest/gtest.h>

#include <future>

#include "client_fixture.h"
#include "ui/frame_header.h"

namespace quill::ui_lib::testing {
namespace {

using namespace std::chrono_literals;
using ui::EnvelopeKind;
using Bytes = std::vector<std::uint8_t>;

constexpr char kConnected[] = R"({"connected":true,"status":"connected","errorMessage":""})";
constexpr char kReconnecting[] = R"({"connected":false,"status":"reconnecting","errorMessage":""})";

ui::Envelope Event(std::string method, std::string message) {
  ui::Envelope event = MakeEnvelope(EnvelopeKind::Event, std::move(message));
  event.method = std::move(method);
  event.serverTimeUnixMs = 1700000000000;
  return event;
}

ui::Envelope ResponseTo(const ui::Envelope& request, std::string message, bool success = true) {
  ui::Envelope response = MakeEnvelope(EnvelopeKind::Response, std::move(message));
  response.requestId = request.requestId;
  response.method = request.method;
  response.success = success;
  return response;
}

class ServiceClientTest : public ClientFixture {
 protected:
  // Runs a request on a thread of its own, as a command does.
  std::future<Result<ServiceFrame, std::string>> Ask(std::string method, std::string body = "{}") {
    return std::async(std::launch::async, [this, method, body] { return client_->send_request(method, body); });
  }
  std::size_t SessionsNow() { return service_->Sessions(); }
  void WaitForSessions(std::size_t count) {
    WaitUntil([&] {
      clock_->AdvanceQuickRetry();
      return service_->Sessions() >= count && client_->connection_state().connected;
    }, "a new session");
  }
};

TEST_F(ServiceClientTest, SaysHelloAndReportsTheConnectionOnce) {
  StartConnected();
  const ReceivedFrame hello = service_->Received().at(0);
  EXPECT_EQ(hello.envelope.kind, 1u);
  EXPECT_EQ(hello.envelope.protocolVersion, 1u);
  EXPECT_EQ(hello.envelope.clientName, "quillmarrow-ui");
  WaitForPayloads("service://connection-state", 1);
  EXPECT_EQ(Payloads("service://connection-state").back(), kConnected);
  Beat();
  ASSERT_TRUE(service_->WaitForReceived(EnvelopeKind::Ping, 1));
  EXPECT_EQ(Log(), "[info] Service connection established (status=connected)\n");
}

TEST_F(ServiceClientTest, EventsReadBeforeThePongAreForwardedInOrder) {
  StartConnected();
  service_->On(EnvelopeKind::Ping, [](const ui::Envelope&, FakeSession& session) {
    session.Send(Event("state.changed", R"({"domain":"apps"})"));
    session.Send(Event("apps.metadata_changed", R"({"appIds":[1]})"));
    session.Send(Event("firewall.pending_changed", R"({"pendingCount":2})"));
    session.Send(MakeEnvelope(EnvelopeKind::Pong));
  });
  Beat();
  WaitForPayloads("service://event", 3);
  const std::vector<std::string> events = Payloads("service://event");
  EXPECT_EQ(events[0], R"({"method":"state.changed","message":"{\"domain\":\"apps\"}","serverTimeUnixMs":1700000000000})");
  EXPECT_NE(events[1].find("apps.metadata_changed"), std::string::npos);
  EXPECT_NE(events[2].find("firewall.pending_changed"), std::string::npos);
  EXPECT_EQ(Payloads("apps://metadata-changed"), std::vector<std::string>{R"({"message":"{\"appIds\":[1]}"})"});
  // The heartbeat went on: the next Ping comes after the next pause.
  Beat();
  ASSERT_TRUE(service_->WaitForReceived(EnvelopeKind::Ping, 2));
  EXPECT_TRUE(client_->connection_state().connected);
}

TEST_F(ServiceClientTest, RegressionAnEventBeforeTheHelloAckIsDeliveredAfterIt) {
  StartService();
  service_->On(EnvelopeKind::Hello, [](const ui::Envelope&, FakeSession& session) {
    session.Send(Event("firewall.pending_changed", R"({"pendingCount":1,"added":[]})"));
    ui::Envelope ack = MakeEnvelope(EnvelopeKind::HelloAck, "Quillmarrow service ready.");
    ack.success = true;
    session.Send(ack);
  });
  StartClient();
  WaitForConnection();
  WaitForPayloads("service://event", 1);
  const std::vector<EmittedEvent> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "service://connection-state");
  EXPECT_EQ(events[1].name, "service://event");
  EXPECT_EQ(service_->Sessions(), 1u);
}

TEST_F(ServiceClientTest, ARefusedHelloFailsTheAttemptWithTheServiceText) {
  StartService();
  service_->On(EnvelopeKind::Hello, [](const ui::Envelope&, FakeSession& session) {
    ui::Envelope ack = MakeEnvelope(EnvelopeKind::HelloAck, "Unsupported Quillmarrow client.");
    session.Send(ack);
  });
  StartClient();
  // Past the quick retries, the attempt's text shows.
  WaitUntil([&] {
    clock_->AdvanceToNextWake();
    return client_->connection_state().errorMessage == "Service connection failed: Unsupported Quillmarrow client.";
  }, "the refusal's text");
}

TEST_F(ServiceClientTest, ARequestReadsPastEventsAndStrayFramesToItsOwnResponse) {
  StartConnected();
  service_->On(EnvelopeKind::Request, [](const ui::Envelope& request, FakeSession& session) {
    session.Send(Event("state.changed", "{}"));
    ui::Envelope other = ResponseTo(request, "not yours");
    other.requestId = "00000000-0000-4000-8000-000000000000";
    session.Send(other);
    session.Send(Event("state.changed", "{}"), Bytes(5, 1));
    session.Send(MakeEnvelope(EnvelopeKind::Pong));
    session.Send(Event("firewall.pending_changed", "{}"));
    session.Send(ResponseTo(request, R"({"requests":[]})"));
  });
  auto result = client_->call("firewall.list_pending_requests", "{}");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), R"({"requests":[]})");
  EXPECT_EQ(Payloads("service://event").size(), 2u);
  // The stream is in step: the next request gets its own answer.
  service_->On(EnvelopeKind::Request, [](const ui::Envelope& request, FakeSession& session) {
    session.Send(ResponseTo(request, "second"));
  });
  EXPECT_EQ(client_->call("say_hello", "").value(), "second");
  EXPECT_TRUE(client_->connection_state().connected);
}

TEST_F(ServiceClientTest, RegressionAnErrorEnvelopeDropsTheConnectionInsteadOfLeavingItOutOfStep) {
  StartConnected();
  service_->On(EnvelopeKind::Request, [](const ui::Envelope&, FakeSession& session) {
    session.Send(MakeEnvelope(EnvelopeKind::Error, "Protocol parse failure."));
  });
  auto result = client_->send_request("say_hello", "");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Unexpected service response.");
  EXPECT_EQ(client_->connection_state(),
            (ServiceConnectionState{false, "reconnecting", "Unexpected service response."}));
  // The task notices at its next tick and connects afresh.
  Beat();
  WaitForSessions(2);
}

TEST_F(ServiceClientTest, RefusalsReachTheCallerUnchangedAndTheConnectionStays) {
  StartConnected();
  service_->On(EnvelopeKind::Request, [](const ui::Envelope& request, FakeSession& session) {
    if (request.method == "raw") {
      session.Send(ResponseTo(request, ""), Bytes(3, 9));
    } else {
      session.Send(ResponseTo(request, request.method == "empty" ? "" : "Unknown UI service method.", false));
    }
  });
  EXPECT_EQ(client_->call("x.unknown", "{}").error(), "Unknown UI service method.");
  EXPECT_EQ(client_->call("empty", "{}").error(), "");
  EXPECT_EQ(client_->call("raw", "{}").error(), "Service returned an unexpected raw payload.");
  auto raw = client_->send_request("raw", "{}");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw.value().rawPayload, Bytes(3, 9));
  EXPECT_TRUE(client_->connection_state().connected);
}

TEST_F(ServiceClientTest, RegressionAnOversizedRequestIsRefusedAndTheConnectionStays) {
  StartConnected();
  auto refused = client_->call("settings.set_security_detection", std::string(ui::kMaxEnvelopeBytes, 'x'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Service request is too large to send.");
  EXPECT_EQ(client_->call("say_hello", "").value(), "ok");
  EXPECT_EQ(service_->Sessions(), 1u);
}

TEST_F(ServiceClientTest, AGoodbyeDuringARequestEndsItAndTheClientComesBack) {
  StartConnected();
  service_->On(EnvelopeKind::Request, [](const ui::Envelope&, FakeSession& session) {
    session.Send(MakeEnvelope(EnvelopeKind::Goodbye, "Quillmarrow service is shutting down."));
  });
  EXPECT_EQ(client_->call("say_hello", "").error(), "Quillmarrow service is shutting down.");
  EXPECT_EQ(Payloads("service://goodbye"),
            std::vector<std::string>{R"({"message":"Quillmarrow service is shutting down."})"});
  EXPECT_EQ(client_->connection_state(), ServiceConnectionState{});
  Beat();
  WaitForSessions(2);
}

TEST_F(ServiceClientTest, AGoodbyeDuringAHeartbeatReconnectsWithoutAProtocolError) {
  StartConnected();
  service_->On(EnvelopeKind::Ping, [](const ui::Envelope&, FakeSession& session) {
    session.Send(MakeEnvelope(EnvelopeKind::Goodbye, "Quillmarrow service is shutting down."));
  });
  Beat();
  WaitForPayloads("service://goodbye", 1);
  WaitForSessions(2);
  EXPECT_TRUE(Payloads("service://protocol-error").empty());
  EXPECT_NE(Log().find("[info] Service is shutting down: Quillmarrow service is shutting down."), std::string::npos);
}

struct HostileReply {
  const char* name;
  std::function<void(const ui::Envelope&, FakeSession&)> reply;
  const char* error;
};

TEST_F(ServiceClientTest, HostileRepliesFailTheRequestAndTheClientRecovers) {
  StartConnected();
  Bytes hugeHeader(ui::kFrameHeaderSize);
  ui::WriteFrameHeader(ui::MakeFrameHeader(4, 0xFFFFFFF0, 0, 1),
                       std::span<std::uint8_t, ui::kFrameHeaderSize>(hugeHeader.data(), ui::kFrameHeaderSize));
  const HostileReply cases[] = {
      {"garbage", [](const ui::Envelope&, FakeSession& s) { s.SendBytes(Bytes(32, 'G')); },
       "Failed to read service response: invalid frame header"},
      {"a length beyond the limit", [&](const ui::Envelope&, FakeSession& s) { s.SendBytes(hugeHeader); },
       "Failed to read service response: invalid frame header"},
      {"a frame cut mid-way",
       [](const ui::Envelope& request, FakeSession& s) {
         const Bytes frame = ui::BuildFrame(ResponseTo(request, "cut"), 1, {});
         s.SendBytes(std::span(frame).first(frame.size() / 2));
         s.Close();
       },
       "Failed to read service response: "},
  };
  std::size_t sessions = 1;
  for (const HostileReply& c : cases) {
    service_->On(EnvelopeKind::Request, c.reply);
    auto result = client_->call("say_hello", "");
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << c.name << ": " << result.error();
    EXPECT_FALSE(client_->connection_state().connected) << c.name;
    Beat();
    WaitForSessions(++sessions);
  }
}

TEST_F(ServiceClientTest, AStalledServiceTimesTheRequestOutAfterThirtySeconds) {
  StartConnected();
  // The service only sends an event: once the client has read it, its write
  // is over and the request's read alone waits for the deadline.
  service_->On(EnvelopeKind::Request, [](const ui::Envelope&, FakeSession& session) {
    session.Send(Event("state.changed", "{}"));
  });
  const ClientClock::TimePoint asked = clock_->Now();
  auto pending = Ask("say_hello");
  ASSERT_TRUE(service_->WaitForReceived(EnvelopeKind::Request, 1));
  WaitForPayloads("service://event", 1);
  // Only the heartbeat's pause and the request's deadline are waited for.
  WaitUntil([&] { return clock_->NextWake() == asked + 2s; }, "the heartbeat pause");
  clock_->Advance(2s);
  WaitUntil([&] { return clock_->NextWake() == asked + 30s; }, "the request's deadline");
  clock_->Advance(28s);
  auto result = pending.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Service request timed out after 30 seconds.");
  WaitForSessions(2);
  EXPECT_NE(Log().find("[warning] Service connection lost (status=reconnecting): Service request timed out after 30 "
                       "seconds."),
            std::string::npos)
      << Log();
}

TEST_F(ServiceClientTest, AStalledHeartbeatDropsTheConnectionWithOneWarning) {
  StartConnected();
  service_->On(EnvelopeKind::Ping, [](const ui::Envelope&, FakeSession&) {});
  Beat();
  ASSERT_TRUE(service_->WaitForReceived(EnvelopeKind::Ping, 1));
  WaitUntil([&] { return clock_->NextWake().has_value(); }, "the heartbeat's deadline");
  clock_->Advance(30s);
  WaitForPayloads("service://protocol-error", 1);
  EXPECT_EQ(Payloads("service://protocol-error").at(0), R"({"message":"service heartbeat timed out"})");
  WaitForSessions(2);
  const std::string log = Log();
  EXPECT_NE(log.find("[warning] Service connection lost (status=reconnecting): service heartbeat timed out"),
            std::string::npos);
  EXPECT_EQ(log.find("Service connection lost"), log.rfind("Service connection lost"));
}

TEST_F(ServiceClientTest, AHeartbeatAnsweredWithAnythingButAPongDropsTheConnection) {
  StartConnected();
  const std::pair<std::function<void(FakeSession&)>, const char*> cases[] = {
      {[](FakeSession& s) { s.Send(MakeEnvelope(EnvelopeKind::Pong), Bytes(2, 0)); },
       "heartbeat response contained a raw payload"},
      {[](FakeSession& s) { s.Send(MakeEnvelope(EnvelopeKind::Response)); }, "expected Pong"},
  };
  std::size_t sessions = 1;
  for (const auto& [answer, text] : cases) {
    service_->On(EnvelopeKind::Ping, [&answer](const ui::Envelope&, FakeSession& session) { answer(session); });
    Beat();
    WaitForPayloads("service://protocol-error", sessions);
    EXPECT_EQ(Payloads("service://protocol-error").back(), serialize_message_payload(text));
    WaitForSessions(++sessions);
  }
}

TEST_F(ServiceClientTest, WithoutAConnectionARequestFailsAtOnceAndChangesNothing) {
  StartClient();
  auto result = client_->call("say_hello", "");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Quillmarrow service is not connected.");
  EXPECT_EQ(client_->connection_state(), ServiceConnectionState{});
  EXPECT_EQ(Log(), "");
}

TEST_F(ServiceClientTest, SequenceNumbersKeepRisingAcrossReconnects) {
  StartConnected();
  client_->call("say_hello", "");
  client_->request_reconnect();
  Beat();
  WaitForSessions(2);
  client_->call("say_hello", "");
  std::uint64_t last = 0;
  for (const ReceivedFrame& frame : service_->Received()) {
    EXPECT_GT(frame.sequence, last);
    last = frame.sequence;
  }
  EXPECT_EQ(service_->Received().size(), 4u);  // Hello, Request, Hello, Request
}

TEST_F(ServiceClientTest, RegressionAReconnectAskedWhileDisconnectedDoesNotDropTheNextConnection) {
  StartClient();  // no service yet
  WaitForPayloads("service://connection-state", 1);
  client_->request_reconnect();
  StartService();
  WaitUntil([&] {
    clock_->AdvanceToNextWake();
    return client_->connection_state().connected;
  }, "the connection");
  Beat();
  ASSERT_TRUE(service_->WaitForReceived(EnvelopeKind::Ping, 1));
  EXPECT_EQ(service_->Sessions(), 1u);
}

TEST_F(ServiceClientTest, AServerThatIsNotTheServiceIsRefused) {
  StartService();
  platform::ServiceStatusProcess impostor = service_->RunningStatus();
  impostor.processId += 1;
  service_->SetServiceStatus(impostor);
  StartClient();
  const std::string refusal = "Service connection failed: The pipe server is not the running Quillmarrow service.";
  WaitUntil([&] {
    clock_->AdvanceToNextWake();
    return client_->connection_state().errorMessage == refusal;
  }, "the refusal");
  EXPECT_TRUE(service_->Received().empty());
}

TEST(RequestTimeout, OnlyThePruneMethodWaitsFiveMinutes) {
  EXPECT_EQ(request_timeout("local_devices.prune"), 300s);
  EXPECT_EQ(request_timeout("Local_devices.prune"), 30s);
  EXPECT_EQ(request_timeout("local_devices.prune2"), 30s);
  EXPECT_EQ(request_timeout("apps.get_new"), 30s);
}

}  // namespace
}  // namespace quill::ui_lib::testing
