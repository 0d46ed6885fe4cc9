// The relay between a named pipe and standard streams, against a real pipe
// server in this process and the relay as a real child process; then the
// tests' python client through the relay, answered with the C++ codec.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/named_pipe.h"
#include "platform/sync.h"
#include "platform/test_child_process.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "ui/envelope.h"
#include "ui/frame.h"
#include "ui/frame_header.h"

namespace quill::platform {
namespace {

constexpr std::uint32_t kWaitMs = 20000;
constexpr char kShortName[] = "relay-test";

struct Io {
  Io() { overlapped.event = &event; }
  Win32Error Finish(Win32Error started, std::uint32_t* bytes) {
    if (started != ERROR_IO_PENDING) return started;
    return GetOverlappedResult(overlapped, bytes, kWaitMs);
  }
  Event event{EventReset::Manual};
  Overlapped overlapped;
};

class UiPipeRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetEnvironmentVariable(u"QUILL_ROOT", Utf8ToUtf16(machine_.RootHostPath())));
  }
  void TearDown() override { SetEnvironmentVariable(u"QUILL_ROOT", std::nullopt); }

  // Serves one instance and starts `client`, which connects to it.
  void Connect(const std::string& program = QUILL_UI_PIPE_RELAY,
               const std::vector<std::string>& arguments = {kShortName}) {
    ASSERT_EQ(CreateNamedPipe(u"\\\\.\\pipe\\" + Utf8ToUtf16(kShortName), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, u"", &server_),
              ERROR_SUCCESS);
    Io connect;
    const Win32Error started = server_.Connect(&connect.overlapped);
    relay_.emplace(program, arguments);
    std::uint32_t ignored = 0;
    const Win32Error connected = connect.Finish(started, &ignored);
    ASSERT_TRUE(connected == ERROR_SUCCESS || connected == ERROR_PIPE_CONNECTED) << connected;
  }

  // The next `count` bytes from the server end; fewer when the pipe ends.
  // Bytes read beyond them wait for the next call.
  std::string ServerRead(std::size_t count) {
    char buffer[256];
    while (pending_.size() < count) {
      Io read;
      std::uint32_t bytes = 0;
      if (read.Finish(server_.Read(buffer, sizeof buffer, &bytes, &read.overlapped), &bytes) != ERROR_SUCCESS) break;
      pending_.append(buffer, bytes);
    }
    const std::string taken = pending_.substr(0, count);
    pending_.erase(0, taken.size());
    return taken;
  }

  void ServerWrite(const std::string& text) {
    Io write;
    std::uint32_t bytes = 0;
    ASSERT_EQ(write.Finish(server_.Write(text.data(), static_cast<std::uint32_t>(text.size()), &bytes,
                                         &write.overlapped),
                           &bytes),
              ERROR_SUCCESS);
  }

  // One frame from the server end: its kind and envelope, or nothing when
  // the header is invalid or the envelope does not decode.
  std::optional<ui::Envelope> ServerReadFrame() {
    const std::string header = ServerRead(ui::kFrameHeaderSize);
    if (header.size() != ui::kFrameHeaderSize) return std::nullopt;
    const ui::FrameHeader fields = ui::ReadFrameHeader(std::span<const std::uint8_t, ui::kFrameHeaderSize>(
        reinterpret_cast<const std::uint8_t*>(header.data()), ui::kFrameHeaderSize));
    if (!ui::IsValidFrameHeader(fields) || fields.rawPayloadSize != 0) return std::nullopt;
    const std::string body = ServerRead(fields.protobufSize);
    ui::Envelope envelope;
    if (!ui::DecodeEnvelope(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), envelope) ||
        fields.type != envelope.kind) {
      return std::nullopt;
    }
    return envelope;
  }

  void ServerWriteFrame(const ui::Envelope& envelope, std::vector<std::uint8_t> raw = {}) {
    const std::vector<std::uint8_t> frame = ui::BuildFrame(envelope, ++sequence_, raw);
    ServerWrite(std::string(frame.begin(), frame.end()));
  }

  std::uint64_t sequence_ = 0;
  std::string pending_;
  TestMachine machine_;
  PipeHandle server_;
  std::optional<TestChildProcess> relay_;
};

TEST_F(UiPipeRelay, CopiesInputToThePipeAndThePipeToOutput) {
  Connect();
  relay_->WriteLine("from the client");
  EXPECT_EQ(ServerRead(16), "from the client\n");
  ServerWrite("from the server\n");
  EXPECT_EQ(relay_->ReadLine(kWaitMs), "from the server");
  // Several writes of the client arrive in order.
  relay_->WriteLine("one");
  relay_->WriteLine("two");
  EXPECT_EQ(ServerRead(8), "one\ntwo\n");
}

TEST_F(UiPipeRelay, EndsWhenTheServerDisconnects) {
  Connect();
  ServerWrite("last\n");
  EXPECT_EQ(relay_->ReadLine(kWaitMs), "last");
  ASSERT_EQ(server_.Disconnect(), ERROR_SUCCESS);
  EXPECT_EQ(relay_->WaitForExitUnreaped(kWaitMs), std::optional<int>(0));
}

TEST_F(UiPipeRelay, FailsWithoutAServer) {
  TestChildProcess relay(QUILL_UI_PIPE_RELAY, {kShortName});
  EXPECT_EQ(relay.WaitForExitUnreaped(kWaitMs), std::optional<int>(1));
}

ui::Envelope Reply(ui::EnvelopeKind kind) {
  ui::Envelope envelope;
  envelope.kind = static_cast<std::uint32_t>(kind);
  envelope.serverTimeUnixMs = 1'765'000'000'000;
  return envelope;
}

TEST_F(UiPipeRelay, PythonClientSpeaksFramesThroughTheRelay) {
  Connect(QUILL_PROTOBUF_PYTHON, {QUILL_UI_PIPE_CLIENT_PROBE, QUILL_UI_PIPE_RELAY, kShortName});

  const std::optional<ui::Envelope> hello = ServerReadFrame();
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->kind, static_cast<std::uint32_t>(ui::EnvelopeKind::Hello));
  EXPECT_EQ(hello->protocolVersion, 1u);
  EXPECT_EQ(hello->clientName, "quillmarrow-ui");
  ui::Envelope ack = Reply(ui::EnvelopeKind::HelloAck);
  ack.success = true;
  ack.protocolVersion = 1;
  ack.message = "ready";
  ServerWriteFrame(ack);
  EXPECT_EQ(relay_->ReadLine(kWaitMs), "ack 1 2 1 ready");

  const std::optional<ui::Envelope> request = ServerReadFrame();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->kind, static_cast<std::uint32_t>(ui::EnvelopeKind::Request));
  EXPECT_EQ(request->method, "realtime.snapshot");
  EXPECT_EQ(request->message, "{\"a\":1}");
  ui::Envelope event = Reply(ui::EnvelopeKind::Event);
  event.method = "state.changed";
  ServerWriteFrame(event);
  ui::Envelope response = Reply(ui::EnvelopeKind::Response);
  response.requestId = request->requestId;
  response.method = request->method;
  response.success = true;
  ServerWriteFrame(response, {0xCA, 0xFE});
  EXPECT_EQ(relay_->ReadLine(kWaitMs), "reply " + request->requestId + " realtime.snapshot cafe state.changed");

  const std::optional<ui::Envelope> ping = ServerReadFrame();
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->kind, static_cast<std::uint32_t>(ui::EnvelopeKind::Ping));
  ServerWriteFrame(Reply(ui::EnvelopeKind::Pong));
  EXPECT_EQ(relay_->ReadLine(kWaitMs), "pong 7 1765000000000");

  const std::optional<ui::Envelope> goodbye = ServerReadFrame();
  ASSERT_TRUE(goodbye.has_value());
  EXPECT_EQ(goodbye->kind, static_cast<std::uint32_t>(ui::EnvelopeKind::Goodbye));
  // The client's end of input ends the relay, and with it the pipe.
  EXPECT_EQ(relay_->ReadLine(kWaitMs), "end 0");
  EXPECT_EQ(ServerRead(1), "");
}

}  // namespace
}  // namespace quill::platform
