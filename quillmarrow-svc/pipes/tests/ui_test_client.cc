#include "ui_test_client.h"

#include <algorithm>
#include <thread>

#include "platform/device_io_codes.h"
#include "platform/overlapped.h"
#include "platform/sync.h"
#include "ui/frame.h"

namespace quill::testing {
namespace {

std::uint32_t MsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 1));
}

constexpr std::uint32_t kBusyWaitMs = 5000;

platform::Win32Error OpenPipeOnce(std::u16string_view pipeName, platform::PipeHandle* pipe) {
  return platform::OpenPipe(pipeName, platform::GENERIC_READ | platform::GENERIC_WRITE,
                            platform::FILE_FLAG_OVERLAPPED | platform::SECURITY_SQOS_PRESENT |
                                platform::SECURITY_IDENTIFICATION,
                            pipe);
}

}  // namespace

platform::Win32Error OpenWithOneBusyRetry(std::u16string_view pipeName, platform::PipeHandle* pipe) {
  const platform::Win32Error error = OpenPipeOnce(pipeName, pipe);
  if (error != platform::ERROR_PIPE_BUSY) return error;
  if (const platform::Win32Error waited = platform::WaitNamedPipe(pipeName, kBusyWaitMs);
      waited != platform::ERROR_SUCCESS) {
    return waited;
  }
  return OpenPipeOnce(pipeName, pipe);
}

UiTestClient::UiTestClient(std::u16string_view pipeName, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (platform::WaitNamedPipe(pipeName, MsUntil(deadline)) != platform::ERROR_SUCCESS) {
      // No instance yet (the server is still starting): WaitNamedPipe does
      // not wait for a name that does not exist.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (OpenPipeOnce(pipeName, &pipe_) == platform::ERROR_SUCCESS) return;
  }
}

bool UiTestClient::SendBytes(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::uint32_t written = 0;
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 65536));
    if (pipe_.Write(bytes.data(), chunk, &written, nullptr) != platform::ERROR_SUCCESS || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

bool UiTestClient::Send(const ui::Envelope& envelope, std::span<const std::uint8_t> rawPayload) {
  return SendBytes(ui::BuildFrame(envelope, nextSequence_++, rawPayload));
}

ReadResult UiTestClient::ReadExact(std::uint8_t* buffer, std::size_t count,
                                   std::chrono::steady_clock::time_point deadline) {
  while (count > 0) {
    platform::Event done(platform::EventReset::Manual);
    platform::Overlapped overlapped;
    overlapped.event = &done;
    std::uint32_t bytes = 0;
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(count, 65536));
    platform::Win32Error error = pipe_.Read(buffer, chunk, &bytes, &overlapped);
    if (error == platform::ERROR_IO_PENDING) {
      error = platform::GetOverlappedResult(overlapped, &bytes, MsUntil(deadline));
      if (error == platform::WAIT_TIMEOUT || error == platform::ERROR_IO_INCOMPLETE) {
        pipe_.CancelIoEx();
        error = platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE);
        if (error != platform::ERROR_SUCCESS) return ReadResult::TimedOut;
      }
    }
    if (error != platform::ERROR_SUCCESS || bytes == 0) return ReadResult::Closed;
    buffer += bytes;
    count -= bytes;
  }
  return ReadResult::Done;
}

std::optional<ReceivedFrame> UiTestClient::Receive(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t headerBytes[ui::kFrameHeaderSize];
  if (ReadExact(headerBytes, sizeof headerBytes, deadline) != ReadResult::Done) return std::nullopt;
  ReceivedFrame frame;
  frame.header = ui::ReadFrameHeader(std::span<const std::uint8_t, ui::kFrameHeaderSize>(headerBytes));
  if (!ui::IsValidFrameHeader(frame.header)) return std::nullopt;
  std::vector<std::uint8_t> body(frame.header.protobufSize);
  frame.rawPayload.resize(frame.header.rawPayloadSize);
  if (ReadExact(body.data(), body.size(), deadline) != ReadResult::Done) return std::nullopt;
  if (ReadExact(frame.rawPayload.data(), frame.rawPayload.size(), deadline) != ReadResult::Done) return std::nullopt;
  if (!ui::DecodeEnvelope(body, frame.envelope)) return std::nullopt;
  return frame;
}

bool UiTestClient::WaitUntilClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t sink[4096];
  for (;;) {
    const ReadResult result = ReadExact(sink, 1, deadline);
    if (result == ReadResult::Closed) return true;
    if (result == ReadResult::TimedOut) return false;
  }
}

std::optional<ReceivedFrame> UiTestClient::Ask(const ui::Envelope& envelope) {
  if (!Send(envelope)) return std::nullopt;
  return Receive();
}

ui::Envelope MakeEnvelope(ui::EnvelopeKind kind) {
  ui::Envelope envelope;
  envelope.kind = static_cast<std::uint32_t>(kind);
  return envelope;
}

ui::Envelope MakeRequest(std::string requestId, std::string method, std::string message) {
  ui::Envelope request = MakeEnvelope(ui::EnvelopeKind::Request);
  request.requestId = std::move(requestId);
  request.method = std::move(method);
  request.message = std::move(message);
  return request;
}

ui::Envelope MakeHello(std::uint32_t protocolVersion, std::string clientName) {
  ui::Envelope hello = MakeEnvelope(ui::EnvelopeKind::Hello);
  hello.protocolVersion = protocolVersion;
  hello.clientName = std::move(clientName);
  return hello;
}

}  // namespace quill::testing
