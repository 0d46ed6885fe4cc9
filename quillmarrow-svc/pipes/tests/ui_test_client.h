// For tests: the desktop program's end of the UI pipe, in the test process,
// speaking frames through the shared codec. Every read has a time limit, so
// a server that stays silent fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/named_pipe.h"
#include "ui/envelope.h"
#include "ui/frame_header.h"

namespace quill::testing {

struct ReceivedFrame {
  ui::FrameHeader header{};
  ui::Envelope envelope;
  std::vector<std::uint8_t> rawPayload;
};

enum class ReadResult { Done, Closed, TimedOut };

// Opens the pipe once and, when it is busy, waits once (5 s) for an
// instance and opens once more: the fewest tries a client may make.
platform::Win32Error OpenWithOneBusyRetry(std::u16string_view pipeName, platform::PipeHandle* pipe);

class UiTestClient {
 public:
  // Opens the pipe, waiting for a listening instance up to `timeout`.
  explicit UiTestClient(std::u16string_view pipeName, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Takes an open client end.
  explicit UiTestClient(platform::PipeHandle pipe) : pipe_(std::move(pipe)) {}

  bool IsOpen() const { return pipe_.IsOpen(); }
  bool SendBytes(std::span<const std::uint8_t> bytes);
  bool Send(const ui::Envelope& envelope, std::span<const std::uint8_t> rawPayload = {});
  // The next frame, or nothing when the pipe closed or `timeout` passed.
  std::optional<ReceivedFrame> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads and drops frames until the server closes the pipe; false when it
  // is still open after `timeout`.
  bool WaitUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Close() { pipe_.Close(); }

  // A request and its response in one step.
  std::optional<ReceivedFrame> Ask(const ui::Envelope& envelope);

 private:
  ReadResult ReadExact(std::uint8_t* buffer, std::size_t count, std::chrono::steady_clock::time_point deadline);

  platform::PipeHandle pipe_;
  std::uint64_t nextSequence_ = 1;
};

ui::Envelope MakeEnvelope(ui::EnvelopeKind kind);
ui::Envelope MakeRequest(std::string requestId, std::string method, std::string message = {});
ui::Envelope MakeHello(std::uint32_t protocolVersion = 1, std::string clientName = "quillmarrow-ui");

}  // namespace quill::testing
