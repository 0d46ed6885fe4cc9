// For the UI pipe server tests: a server on a throw-away machine (its own
// pipe folder) that admits every client, the service log captured, and
// clients of the test process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "pipes/named_pipe_server.h"
#include "platform/machine_root_scope.h"
#include "platform/test_machine.h"
#include "common/tests/service_log_capture.h"
#include "ui_test_client.h"

namespace quill::testing {

// An envelope kind as the frame's field holds it.
constexpr std::uint32_t Kind(ui::EnvelopeKind kind) { return static_cast<std::uint32_t>(kind); }

inline PipeClientAdmission AdmitAnyClient(const platform::PipeHandle& pipe, std::string&) {
  PipeClientAdmission admission;
  admission.admitted = true;
  pipe.ClientProcessId(&admission.pid);
  return admission;
}

class UiPipeFixture : public ::testing::Test {
 protected:
  explicit UiPipeFixture(UiClientAdmission admission = AdmitAnyClient) : server_(std::move(admission)) {}

  void StartServer() { server_.Start(std::chrono::steady_clock::now()); }

  std::unique_ptr<UiTestClient> Connect() {
    auto client = std::make_unique<UiTestClient>(kUiPipeName);
    EXPECT_TRUE(client->IsOpen());
    return client;
  }

  // A client whose session is up: its Ping was answered.
  std::unique_ptr<UiTestClient> ConnectServed() {
    auto client = Connect();
    const auto pong = client->Ask(MakeEnvelope(ui::EnvelopeKind::Ping));
    EXPECT_TRUE(pong && pong->envelope.kind == static_cast<std::uint32_t>(ui::EnvelopeKind::Pong));
    return client;
  }

  // A served client whose session is in the server's list (a session starts
  // serving just before it is listed): it has received a broadcast.
  std::unique_ptr<UiTestClient> ConnectListed() {
    auto client = ConnectServed();
    for (;;) {
      server_.BroadcastEvent(kProbeTopic, "{}");
      const auto event = client->Receive(std::chrono::milliseconds(50));
      if (event && event->envelope.method == kProbeTopic) return client;
      if (::testing::Test::HasFailure()) return client;
    }
  }

  // The next frame that is not a listing probe.
  static std::optional<ReceivedFrame> ReceiveSkippingProbes(UiTestClient& client) {
    for (;;) {
      auto frame = client.Receive();
      if (!frame || frame->envelope.method != kProbeTopic) return frame;
    }
  }

  static constexpr const char* kProbeTopic = "test.probe";

  platform::TestMachine machine_;
  MachineRootScope root_{machine_};
  ServiceLogCapture log_;
  NamedPipeServer server_;
};

}  // namespace quill::testing
