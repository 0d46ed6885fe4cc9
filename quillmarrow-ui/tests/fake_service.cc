#include "fake_service.h"

#include <array>
#include <chrono>

#include "platform/overlapped.h"
#include "platform/text.h"
#include "service_client/service_client.h"
#include "ui/frame.h"
#include "ui/frame_header.h"

namespace quill::ui_lib::testing {
namespace {

using ui::EnvelopeKind;

std::u16string PipeName() { return platform::Utf8ToUtf16(kServicePipeName); }

bool CreateInstance(platform::PipeHandle& instance) {
  return platform::CreateNamedPipe(PipeName(), platform::PIPE_ACCESS_DUPLEX | platform::FILE_FLAG_OVERLAPPED,
                                   platform::PIPE_TYPE_BYTE, platform::PIPE_UNLIMITED_INSTANCES, 0, 0, 0, u"",
                                   &instance) == platform::ERROR_SUCCESS;
}

// Waits for a client on `instance`; false when `stop` is set first.
bool AwaitClient(platform::PipeHandle& instance, const platform::Event& stop) {
  platform::Event connected(platform::EventReset::Manual);
  platform::Overlapped overlapped;
  overlapped.event = &connected;
  const platform::Win32Error error = instance.Connect(&overlapped);
  if (error == platform::ERROR_PIPE_CONNECTED) return true;
  if (error != platform::ERROR_IO_PENDING) return false;
  const platform::Event* events[] = {&connected, &stop};
  std::uint32_t bytes = 0;
  if (platform::WaitForEvents(events, platform::WaitFor::Any, platform::INFINITE) == platform::WAIT_OBJECT_0 &&
      platform::GetOverlappedResult(overlapped, &bytes, 0) == platform::ERROR_SUCCESS) {
    return true;
  }
  instance.CancelIoEx();
  platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE);
  return false;
}

bool ReadExact(platform::PipeHandle& pipe, std::uint8_t* buffer, std::size_t length) {
  while (length > 0) {
    std::uint32_t bytes = 0;
    if (pipe.Read(buffer, static_cast<std::uint32_t>(length), &bytes, nullptr) != platform::ERROR_SUCCESS || bytes == 0) {
      return false;
    }
    buffer += bytes;
    length -= bytes;
  }
  return true;
}

}  // namespace

ui::Envelope MakeEnvelope(EnvelopeKind kind, std::string message) {
  ui::Envelope envelope;
  envelope.kind = static_cast<std::uint32_t>(kind);
  envelope.message = std::move(message);
  return envelope;
}

void FakeSession::Send(const ui::Envelope& envelope, std::span<const std::uint8_t> rawPayload) {
  SendBytes(ui::BuildFrame(envelope, sequence_++, rawPayload));
}

void FakeSession::SendBytes(std::span<const std::uint8_t> bytes) {
  std::uint32_t written = 0;
  pipe_.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written, nullptr);
}

FakeService::FakeService() {
  On(EnvelopeKind::Hello, [](const ui::Envelope&, FakeSession& session) {
    ui::Envelope ack = MakeEnvelope(EnvelopeKind::HelloAck, "Quillmarrow service ready.");
    ack.success = true;
    ack.protocolVersion = 1;
    session.Send(ack);
  });
  On(EnvelopeKind::Ping, [](const ui::Envelope&, FakeSession& session) { session.Send(MakeEnvelope(EnvelopeKind::Pong)); });
  On(EnvelopeKind::Request, [](const ui::Envelope& request, FakeSession& session) {
    ui::Envelope response = MakeEnvelope(EnvelopeKind::Response, "ok");
    response.requestId = request.requestId;
    response.method = request.method;
    response.success = true;
    session.Send(response);
  });
  // Two listeners: while one hands a client over, the other still waits, so
  // a client that comes right after another finds an instance.
  for (auto& acceptor : acceptors_) acceptor = std::thread([this] { AcceptLoop(); });
  // A probe client learns this process's id as pipe peers see it.
  platform::PipeHandle probe;
  while (platform::OpenPipe(PipeName(), 0x100083, 0, &probe) != platform::ERROR_SUCCESS) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::uint32_t pid = 0;
  probe.ServerProcessId(&pid);
  probe.Close();
  {
    // Until a listener took the probe, the test's client could pass for it.
    std::unique_lock lock(mutex_);
    received_.wait(lock, [this] { return probeTaken_; });
    ownPid_ = pid;
  }
  SetServiceStatus(RunningStatus());
}

FakeService::~FakeService() {
  std::vector<std::thread> servers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& session : sessions_) session->Close();
    servers.swap(servers_);
  }
  stop_.Set();
  for (auto& acceptor : acceptors_) acceptor.join();
  for (auto& server : servers) server.join();
}

void FakeService::On(EnvelopeKind kind, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[static_cast<std::uint32_t>(kind)] = std::move(script);
}

platform::ServiceStatusProcess FakeService::RunningStatus() const {
  std::lock_guard lock(mutex_);
  return FakeServiceManager::Running(ownPid_);
}

void FakeService::SetServiceStatus(const platform::ServiceStatusProcess& status) { manager_.SetStatus(status); }

std::vector<ReceivedFrame> FakeService::Received() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool FakeService::WaitForReceived(EnvelopeKind kind, std::size_t count) const {
  std::unique_lock lock(mutex_);
  return received_.wait_for(lock, std::chrono::seconds(10), [&] {
    std::size_t seen = 0;
    for (const auto& frame : frames_) seen += frame.envelope.kind == static_cast<std::uint32_t>(kind) ? 1 : 0;
    return seen >= count;
  });
}

std::size_t FakeService::Sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void FakeService::SendToNewest(const ui::Envelope& envelope) {
  std::shared_ptr<FakeSession> newest;
  {
    std::lock_guard lock(mutex_);
    if (sessions_.empty()) return;
    newest = sessions_.back();
  }
  newest->Send(envelope);
}

void FakeService::AcceptLoop() {
  for (;;) {
    platform::PipeHandle instance;
    if (!CreateInstance(instance) || !AwaitClient(instance, stop_)) return;
    auto session = std::make_shared<FakeSession>(std::move(instance));
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // The first client is the constructor's probe, nobody's session.
    if (!probeTaken_) {
      probeTaken_ = true;
      received_.notify_all();
      continue;
    }
    sessions_.push_back(session);
    servers_.emplace_back([this, session] { Serve(session); });
  }
}

void FakeService::Serve(std::shared_ptr<FakeSession> session) {
  ui::Envelope envelope;
  std::uint64_t sequence = 0;
  while (ReadFrame(session->Pipe(), envelope, sequence)) {
    Script script;
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(ReceivedFrame{envelope, sequence});
      const auto found = scripts_.find(envelope.kind);
      if (found != scripts_.end()) script = found->second;
    }
    received_.notify_all();
    if (script) script(envelope, *session);
  }
}

bool FakeService::ReadFrame(platform::PipeHandle& pipe, ui::Envelope& envelope, std::uint64_t& sequence) {
  std::array<std::uint8_t, ui::kFrameHeaderSize> headerBytes{};
  if (!ReadExact(pipe, headerBytes.data(), headerBytes.size())) return false;
  const ui::FrameHeader header = ui::ReadFrameHeader(headerBytes);
  if (!ui::IsValidFrameHeader(header)) return false;
  std::vector<std::uint8_t> body(header.protobufSize + header.rawPayloadSize);
  if (!ReadExact(pipe, body.data(), body.size())) return false;
  sequence = header.sequence;
  return ui::DecodeEnvelope(std::span(body).first(header.protobufSize), envelope);
}

}  // namespace quill::ui_lib::testing
