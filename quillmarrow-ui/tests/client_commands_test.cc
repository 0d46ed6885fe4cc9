// Command bodies through the program's adapter over a real ServiceClient and
// the scriptable fake service: what the client refuses reaches the page as
// the client's sentence.
#include <gtest/gtest.h>

#include "client_fixture.h"
#include "commands/service_requests.h"
#include "recording_service.h"

namespace quill::ui_lib::testing {
namespace {

using ui::EnvelopeKind;

class ClientCommandsTest : public ClientFixture {
 protected:
  // Answers every Request with `message`, success and `payload` as given.
  void Answer(std::string message, bool success, std::vector<std::uint8_t> payload = {}) {
    service_->On(EnvelopeKind::Request, [=](const ui::Envelope& request, FakeSession& session) {
      ui::Envelope response = MakeEnvelope(EnvelopeKind::Response, message);
      response.requestId = request.requestId;
      response.method = request.method;
      response.success = success;
      session.Send(response, payload);
    });
  }

  CommandOutcome Run(const std::string& command, const Args& args = {}) {
    ServiceClientRequests requests(*client_);
    return RunCommand(requests, command, Read(args));
  }
};

TEST_F(ClientCommandsTest, AJsonReplyWithARawPayloadFails) {
  StartConnected();
  Answer("{}", true, {1, 2, 3});
  const CommandOutcome outcome = Run("get_statistics_settings");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Service returned an unexpected raw payload.");
}

TEST_F(ClientCommandsTest, RepliesAndRefusalsPassUnchanged) {
  StartConnected();
  Answer(R"({"connectionHistoryEnabled": true} )", true);
  const CommandOutcome reply = Run("get_statistics_settings");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, R"({"connectionHistoryEnabled": true} )");
  Answer("retentionHours must be between 1 and 720.", false);
  const CommandOutcome refused = Run("set_discard_storage", {{"requestJson", std::string(R"({"retentionHours":0})")}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "retentionHours must be between 1 and 720.");
  const ReceivedFrame request = service_->Received().back();
  EXPECT_EQ(request.envelope.method, "settings.set_discard_storage");
  EXPECT_EQ(request.envelope.message, R"({"retentionHours":0})");
}

TEST_F(ClientCommandsTest, WithoutAConnectionCommandsFailAndTheStateIsReported) {
  StartClient();
  EXPECT_EQ(Run("list_security_events").text, "Quillmarrow service is not connected.");
  EXPECT_EQ(Run("get_overview_traffic_snapshot", {{"afterBucketSecond", std::uint64_t{0}}}).text,
            "Quillmarrow service is not connected.");
  const CommandOutcome state = Run("get_service_connection_state");
  EXPECT_TRUE(state.ok);
  EXPECT_EQ(state.text, R"({"connected":false,"status":"reconnecting","errorMessage":""})");
}

TEST_F(ClientCommandsTest, ReconnectDropsTheConnectionAndResolvesWithNull) {
  StartConnected();
  EXPECT_EQ(Run("get_service_connection_state").text, R"({"connected":true,"status":"connected","errorMessage":""})");
  const CommandOutcome outcome = Run("reconnect_service");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.kind, OutcomeKind::Null);
  EXPECT_FALSE(client_->connection_state().connected);
  EXPECT_EQ(client_->connection_state().status, "reconnecting");
  // The connection task connects again at its next tick.
  Beat();
  WaitUntil([&] {
    clock_->AdvanceQuickRetry();
    return service_->Sessions() >= 2 && client_->connection_state().connected;
  }, "a new session");
}

}  // namespace
}  // namespace quill::ui_lib::testing
