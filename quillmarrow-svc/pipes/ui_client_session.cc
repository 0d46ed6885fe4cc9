#include "pipes/ui_client_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "common/elapsed_time.h"
#include "common/service_log.h"
#include "platform/clock.h"
#include "platform/overlapped.h"
#include "platform/sync.h"
#include "ui/frame.h"
#include "ui/frame_header.h"

namespace quill::ui {
namespace {

constexpr std::uint32_t kMaxTransferBytes = 65536;
constexpr std::size_t kRawDrainChunk = 65536;
// Time a final answer (refused Hello, parse failure, Goodbye) gets to reach
// the client before the pipe closes.
constexpr std::chrono::milliseconds kFinalFrameGrace{100};

std::int64_t NowUnixMs() {
  return (platform::ClockSource::Current().SystemTimeAsFileTime() - platform::kFileTimeUnixEpoch) / 10'000;
}

Envelope Reply(EnvelopeKind kind, std::string message = {}) {
  Envelope reply;
  reply.kind = static_cast<std::uint32_t>(kind);
  reply.message = std::move(message);
  return reply;
}

}  // namespace

ClientSession::ClientSession(platform::PipeHandle pipe, platform::ProcessHandle clientProcess, std::uint32_t clientPid,
                             std::chrono::steady_clock::time_point serverStartTime, UiRequestHandler requestHandler)
    : pipe_(std::move(pipe)),
      clientProcess_(std::move(clientProcess)),
      clientPid_(clientPid),
      serverStartTime_(serverStartTime),
      requestHandler_(std::move(requestHandler)) {}

ClientSession::~ClientSession() {
  MarkClosing();
  WakeWriter();
  ClosePipe();
  if (readerThread_.Joinable()) readerThread_.JoinFor(platform::INFINITE);
  if (writerThread_.Joinable()) writerThread_.JoinFor(platform::INFINITE);
}

void ClientSession::Start() {
  readerThread_ = platform::Thread([this] { ReadLoop(); });
  writerThread_ = platform::Thread([this] { WriteLoop(); });
}

void ClientSession::EnqueueFrame(const Envelope& envelope, std::span<const std::uint8_t> rawPayload) {
  EnqueueBuilt(envelope, [&](std::uint64_t sequence) {
    return OutboundFrame{BuildFrame(envelope, sequence, rawPayload), {}};
  });
}

template <typename Build>
void ClientSession::EnqueueBuilt(const Envelope& envelope, Build build) {
  std::unique_lock lock(queueLock_);
  if (closing_.load() && envelope.kind != static_cast<std::uint32_t>(EnvelopeKind::Goodbye)) return;
  const std::uint64_t sequence = nextSequence_++;
  if (AppendFrameLocked(build(sequence))) {
    lock.unlock();
    queueSignal_.notify_one();
    return;
  }
  lock.unlock();
  if (closing_.load()) return;
  ServiceLog::Warn("UI pipe client exceeded the outbound queue limit; disconnecting");
  Close(false);
}

bool ClientSession::AppendFrameLocked(OutboundFrame frame) {
  // Reaching exactly the byte limit is allowed; the frame count stops at 256.
  const std::size_t size = frame.Size();
  if (outbound_.size() >= kMaxQueuedFrames || size > kMaxQueuedBytes - queuedBytes_) return false;
  queuedBytes_ += size;
  outbound_.push_back(std::move(frame));
  return true;
}

void ClientSession::Close(bool sendGoodbye) {
  bool goodbyeQueued = false;
  {
    // Closing and the Goodbye are set together, so the writer cannot see
    // closing with an empty queue and leave before the Goodbye is in it.
    std::lock_guard lock(queueLock_);
    const bool first = !closing_.exchange(true);
    if (first && sendGoodbye) {
      Envelope goodbye = Reply(EnvelopeKind::Goodbye, "Quillmarrow service is shutting down.");
      goodbye.serverTimeUnixMs = NowUnixMs();
      const std::uint64_t sequence = nextSequence_++;
      goodbyeQueued = AppendFrameLocked(OutboundFrame{BuildFrame(goodbye, sequence, {}), {}});
    }
  }
  if (goodbyeQueued) {
    queueSignal_.notify_one();
    std::this_thread::sleep_for(kFinalFrameGrace);
  }
  WakeWriter();
  ClosePipe();
}

bool ClientSession::MarkClosing() {
  std::lock_guard lock(queueLock_);
  return !closing_.exchange(true);
}

void ClientSession::WakeWriter() { queueSignal_.notify_all(); }

void ClientSession::AwaitWriterDrained(std::chrono::milliseconds limit) {
  std::unique_lock lock(queueLock_);
  queueDrained_.wait_for(lock, limit, [this] { return (outbound_.empty() && !writing_) || writerDone_; });
}

void ClientSession::ReadLoop() {
  try {
    ReadFrames();
  } catch (const std::exception& error) {
    ServiceLog::Warn("UI pipe reader stopped with exception: {}", error.what());
  } catch (...) {
    ServiceLog::Warn("UI pipe reader stopped with unknown exception");
  }
  MarkClosing();
  WakeWriter();
  // What is still queued (a refusal, a parse failure, a Goodbye) gets a
  // moment to reach the client before the pipe closes.
  AwaitWriterDrained(kFinalFrameGrace);
  ClosePipe();
  readerFinished_.store(true);
  WakeWriter();
}

void ClientSession::ReadFrames() {
  std::array<std::uint8_t, kFrameHeaderSize> headerBytes{};
  std::vector<std::uint8_t> body;
  while (!closing_.load()) {
    if (!ReadExact(headerBytes.data(), headerBytes.size())) return;
    const FrameHeader header = ReadFrameHeader(headerBytes);
    // The sizes are checked here, before anything is allocated for them.
    if (!IsValidFrameHeader(header)) {
      ServiceLog::Warn("UI pipe client sent an invalid frame header");
      return;
    }
    ServiceLog::Debug("UI pipe frame header received; type={} protobufSize={} sequence={}", header.type,
                      header.protobufSize, header.sequence);
    body.resize(header.protobufSize);
    if (!ReadExact(body.data(), body.size())) return;
    if (header.rawPayloadSize != 0) {
      std::vector<std::uint8_t> drain(std::min<std::size_t>(header.rawPayloadSize, kRawDrainChunk));
      for (std::size_t left = header.rawPayloadSize; left > 0;) {
        const std::size_t chunk = std::min(left, drain.size());
        if (!ReadExact(drain.data(), chunk)) return;
        left -= chunk;
      }
      ServiceLog::Warn("UI pipe client sent an unsupported raw request payload");
      return;
    }
    Envelope envelope;
    if (!DecodeEnvelope(body, envelope)) {
      QueueReply(Reply(EnvelopeKind::Error, "Protocol parse failure."));
      return;
    }
    if (header.type != static_cast<std::uint16_t>(envelope.kind)) {
      ServiceLog::Warn("UI pipe frame type did not match its envelope");
      return;
    }
    ServiceLog::Debug("UI pipe envelope received; kind={} requestId={} method={}", envelope.kind,
                      envelope.requestId, envelope.method);
    HandleEnvelope(envelope);
  }
}

void ClientSession::HandleEnvelope(const Envelope& envelope) {
  switch (static_cast<EnvelopeKind>(envelope.kind)) {
    case EnvelopeKind::Hello:
      AnswerHello(envelope);
      return;
    case EnvelopeKind::Request:
      AnswerRequest(envelope);
      return;
    case EnvelopeKind::Ping:
      QueueReply(Reply(EnvelopeKind::Pong));
      ServiceLog::Debug("UI pipe Pong queued");
      return;
    case EnvelopeKind::Goodbye:
      MarkClosing();
      WakeWriter();
      ClosePipe();
      return;
    default:
      QueueReply(Reply(EnvelopeKind::Error, "Unsupported UI protocol envelope."));
      return;
  }
}

void ClientSession::AnswerHello(const Envelope& hello) {
  const bool accepted = hello.protocolVersion == 1 && hello.clientName == "quillmarrow-ui";
  Envelope ack = Reply(EnvelopeKind::HelloAck, accepted ? "Quillmarrow service ready." : "Unsupported Quillmarrow client.");
  ack.success = accepted;
  ack.protocolVersion = 1;
  QueueReply(std::move(ack));
  ServiceLog::Debug("UI pipe HelloAck queued; success={}", accepted);
  if (!accepted) {
    // The reader's end closes the pipe once the refusal had its moment.
    MarkClosing();
    WakeWriter();
    return;
  }
  if (!closing_.load() && !helloDone_) {
    helloDone_ = true;
    ServiceLog::Info("Quillmarrow UI client connected; pid={}; elapsedMs={}", clientPid_, ElapsedMs(serverStartTime_));
  }
}

void ClientSession::AnswerRequest(const Envelope& request) {
  Envelope response = Reply(EnvelopeKind::Response);
  response.requestId = request.requestId;
  response.method = request.method;
  RawPayload rawPayload;
  if (request.method == "say_hello") {
    response.success = true;
    response.message = request.message.empty()
                           ? std::string("Hello from Quillmarrow service.")
                           : fmt::format("Hello, {}. Quillmarrow service is reachable.", request.message);
  } else if (!requestHandler_ || !requestHandler_(request, response, rawPayload)) {
    response.success = false;
    response.message = "Unknown UI service method.";
  }
  if (!response.success) rawPayload.clear();
  const std::string requestId = response.requestId;
  const std::string method = response.method;
  const bool success = response.success;
  QueueReply(std::move(response), std::move(rawPayload));
  ServiceLog::Debug("UI pipe response queued; requestId={} method={} success={}", requestId, method, success);
}

void ClientSession::QueueReply(Envelope reply, RawPayload rawPayload) {
  reply.serverTimeUnixMs = NowUnixMs();
  EnqueueBuilt(reply, [&](std::uint64_t sequence) {
    return OutboundFrame{BuildFrameHead(reply, sequence, rawPayload.size()), std::move(rawPayload)};
  });
}

void ClientSession::WriteLoop() {
  try {
    WriteFrames();
  } catch (const std::exception& error) {
    ServiceLog::Warn("UI pipe writer stopped with exception: {}", error.what());
  } catch (...) {
    ServiceLog::Warn("UI pipe writer stopped with unknown exception");
  }
  {
    std::lock_guard lock(queueLock_);
    writing_ = false;
    writerDone_ = true;
  }
  queueDrained_.notify_all();
  ClosePipe();
}

void ClientSession::WriteFrames() {
  for (;;) {
    OutboundFrame frame;
    {
      std::unique_lock lock(queueLock_);
      queueSignal_.wait(lock, [this] { return !outbound_.empty() || closing_.load(); });
      // Closing with frames left still writes them; the closed pipe ends it.
      if (outbound_.empty()) return;
      frame = std::move(outbound_.front());
      outbound_.pop_front();
      queuedBytes_ -= frame.Size();
      writing_ = true;
    }
    // The pipe is a byte stream: the head and the payload go out as written.
    const bool written =
        WriteExact(frame.head) && WriteExact(frame.payload.Head()) && WriteExact(frame.payload.Tail());
    {
      std::lock_guard lock(queueLock_);
      writing_ = false;
    }
    queueDrained_.notify_all();
    if (!written) return;
    ServiceLog::Debug("UI pipe frame written; bytes={}", frame.Size());
  }
}

bool ClientSession::ReadExact(std::uint8_t* buffer, std::size_t count) {
  while (count > 0) {
    if (closing_.load()) return false;
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(count, kMaxTransferBytes));
    const std::uint32_t moved = TransferOnce(false, buffer, chunk);
    if (moved == 0) return false;
    buffer += moved;
    count -= moved;
  }
  return true;
}

bool ClientSession::WriteExact(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* buffer = bytes.data();
  std::size_t count = bytes.size();
  while (count > 0) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(count, kMaxTransferBytes));
    const std::uint32_t moved = TransferOnce(true, const_cast<std::uint8_t*>(buffer), chunk);
    if (moved == 0) return false;
    buffer += moved;
    count -= moved;
  }
  return true;
}

std::uint32_t ClientSession::TransferOnce(bool write, std::uint8_t* buffer, std::uint32_t length) {
  {
    std::lock_guard lock(ioLock_);
    if (pipeClosed_ || !pipe_.IsOpen()) return 0;
    ++ioInFlight_;
  }
  // ClosePipe waits for ioInFlight_ to reach 0 before it lets go of pipe_.
  platform::Event done(platform::EventReset::Manual);
  platform::Overlapped overlapped;
  overlapped.event = &done;
  std::uint32_t bytes = 0;
  platform::Win32Error error = write ? pipe_.Write(buffer, length, &bytes, &overlapped)
                                     : pipe_.Read(buffer, length, &bytes, &overlapped);
  if (error == platform::ERROR_IO_PENDING) {
    error = platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE);
    if (error == platform::ERROR_IO_INCOMPLETE || error == platform::WAIT_TIMEOUT) {
      pipe_.CancelIoEx();
      platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE);
      error = platform::ERROR_OPERATION_ABORTED;
    }
  }
  {
    std::lock_guard lock(ioLock_);
    if (--ioInFlight_ == 0) ioIdle_.notify_all();
  }
  return error == platform::ERROR_SUCCESS ? bytes : 0;
}

void ClientSession::ClosePipe() {
  {
    std::lock_guard lock(ioLock_);
    if (pipeClosed_ || !pipe_.IsOpen()) return;
    pipeClosed_ = true;
  }
  pipe_.CancelIoEx();
  pipe_.Disconnect();
  platform::PipeHandle closing;
  {
    std::unique_lock lock(ioLock_);
    ioIdle_.wait(lock, [this] { return ioInFlight_ == 0; });
    closing = std::move(pipe_);
  }
  closing.Close();
}

}  // namespace ui
