#include "pipes/named_pipe_server.h"

#include <exception>
#include <utility>

#include "common/elapsed_time.h"
#include "common/service_log.h"
#include "common/text_conversion.h"
#include "platform/clock.h"
#include "platform/device_io_codes.h"
#include "platform/overlapped.h"

namespace quill {
namespace {

constexpr std::u16string_view kUiClientImage = u"ui\\quillui.exe";
constexpr std::uint32_t kPipeBufferBytes = 65536;
constexpr std::uint32_t kAcceptRetryMs = 1000;

PipeClientAdmission VerifyInstalledUiClient(const platform::PipeHandle& pipe, std::string& reason) {
  return VerifyPipeClient(pipe, kUiClientImage, reason);
}

// A client open of the pipe name, closed at once: wakes a pending connect.
void KnockOnPipe() {
  platform::PipeHandle knock;
  if (platform::OpenPipe(kUiPipeName, platform::GENERIC_READ | platform::GENERIC_WRITE, 0, &knock) ==
      platform::ERROR_SUCCESS) {
    knock.Close();
  }
}

}  // namespace

NamedPipeServer::NamedPipeServer() : NamedPipeServer(VerifyInstalledUiClient) {}

NamedPipeServer::NamedPipeServer(UiClientAdmission admission) : admission_(std::move(admission)) {}

NamedPipeServer::~NamedPipeServer() {
  Stop();
  std::lock_guard lock(sessionsLock_);
  requestHandler_ = nullptr;
  sessions_.clear();
}

void NamedPipeServer::SetRequestHandler(UiRequestHandler handler) {
  std::lock_guard lock(sessionsLock_);
  requestHandler_ = std::move(handler);
}

void NamedPipeServer::Start(std::chrono::steady_clock::time_point startTime) {
  if (stopEvent_) return;
  startTime_ = startTime;
  stopRequested_.store(false);
  stopEvent_ = std::make_unique<platform::Event>(platform::EventReset::Manual);
  acceptThread_ = platform::Thread([this] { AcceptLoop(); });
  ServiceLog::Info("UI named pipe server listening on {}; remote clients {}; elapsedMs={}", WideToUtf8(kUiPipeName),
                   "rejected", ElapsedMs(startTime_));
}

void NamedPipeServer::Stop() {
  if (stopRequested_.exchange(true)) return;
  if (stopEvent_) {
    stopEvent_->Set();
    KnockOnPipe();
  }
  if (acceptThread_.Joinable()) acceptThread_.JoinFor(platform::INFINITE);
  SessionList taken;
  {
    std::lock_guard lock(sessionsLock_);
    taken.swap(sessions_);
  }
  for (const auto& session : taken) session->Close(true);
  stopEvent_.reset();
  // Dropping `taken` destroys the sessions, which joins their threads.
}

bool NamedPipeServer::HasClients() {
  SessionList finished;
  std::lock_guard lock(sessionsLock_);
  finished = PruneFinishedLocked();
  return !sessions_.empty();
}

void NamedPipeServer::BroadcastEvent(std::string_view topic, std::string_view body) {
  SessionList finished;
  SessionList targets;
  {
    std::lock_guard lock(sessionsLock_);
    finished = PruneFinishedLocked();
    targets = sessions_;
  }
  ui::Envelope event;
  event.kind = static_cast<std::uint32_t>(ui::EnvelopeKind::Event);
  event.method = std::string(topic);
  event.message = std::string(body);
  event.serverTimeUnixMs =
      (platform::ClockSource::Current().SystemTimeAsFileTime() - platform::kFileTimeUnixEpoch) / 10'000;
  for (const auto& session : targets) session->EnqueueFrame(event, {});
}

NamedPipeServer::SessionList NamedPipeServer::PruneFinishedLocked() {
  SessionList finished;
  std::erase_if(sessions_, [&finished](const std::shared_ptr<ui::ClientSession>& session) {
    if (!session->ReaderFinished()) return false;
    finished.push_back(session);
    return true;
  });
  return finished;
}

void NamedPipeServer::AcceptLoop() {
  // The instance that waits for the next client; it outlives one round.
  ListeningInstance listening;
  // A failed accept (a thread or a descriptor that cannot be made) must not
  // end accepting for the rest of the run: log, pause, go on.
  while (!stopRequested_.load()) {
    try {
      AcceptOneClient(listening);
    } catch (const std::exception& error) {
      ServiceLog::Error("UI pipe accept failed: {}", error.what());
      WaitOnStopEvent(kAcceptRetryMs);
    } catch (...) {
      ServiceLog::Error("UI pipe accept failed with an unexpected error");
      WaitOnStopEvent(kAcceptRetryMs);
    }
  }
}

void NamedPipeServer::AcceptOneClient(ListeningInstance& listening) {
  bool noSessions = false;
  {
    SessionList finished;
    std::lock_guard lock(sessionsLock_);
    finished = PruneFinishedLocked();
    noSessions = sessions_.empty();
  }
  // Without a listening instance and a session none of the name's instances
  // is ours: the first one proves that no other process serves the name.
  if (!listening.pipe.IsOpen() && !Listen(noSessions, listening)) {
    WaitOnStopEvent(kAcceptRetryMs);
    return;
  }
  if (!WaitForClient(listening)) return;
  platform::PipeHandle connected = std::move(listening.pipe);
  if (stopRequested_.load()) {
    connected.Disconnect();
    connected.Close();
    return;
  }
  // The next instance waits, its connect under way, before this client is
  // admitted and served, so that the clients which open together are taken
  // one after another while admissions run. Should it fail (logged), the
  // next round tries again.
  Listen(false, listening);
  AdmitClient(std::move(connected));
}

bool NamedPipeServer::Listen(bool firstInstance, ListeningInstance& listening) {
  std::uint32_t openMode = platform::PIPE_ACCESS_DUPLEX | platform::FILE_FLAG_OVERLAPPED;
  if (firstInstance) openMode |= platform::FILE_FLAG_FIRST_PIPE_INSTANCE;
  const std::uint32_t pipeMode = platform::PIPE_TYPE_BYTE | platform::PIPE_READMODE_BYTE | platform::PIPE_WAIT |
                                 platform::PIPE_REJECT_REMOTE_CLIENTS;
  const platform::Win32Error created =
      platform::CreateNamedPipe(kUiPipeName, openMode, pipeMode, platform::PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes,
                                kPipeBufferBytes, 0, kServicePipeSecurity, &listening.pipe);
  if (created != platform::ERROR_SUCCESS) {
    if (!stopRequested_.load()) ServiceLog::Error("Failed to create UI named pipe instance; error={}", created);
    return false;
  }
  listening.overlapped.event = &listening.connected;
  // Either way the OVERLAPPED completes and its event is set.
  const platform::Win32Error connect = listening.pipe.Connect(&listening.overlapped);
  if (connect == platform::ERROR_IO_PENDING || connect == platform::ERROR_PIPE_CONNECTED) return true;
  listening.pipe.Close();
  return false;
}

bool NamedPipeServer::WaitForClient(ListeningInstance& listening) {
  const platform::Event* events[] = {&listening.connected, stopEvent_.get()};
  const std::uint32_t woken = platform::WaitForEvents(events, platform::WaitFor::Any, platform::INFINITE);
  std::uint32_t bytes = 0;
  if (woken == platform::WAIT_OBJECT_0 &&
      platform::GetOverlappedResult(listening.overlapped, &bytes, 0) == platform::ERROR_SUCCESS) {
    return true;
  }
  listening.pipe.CancelIoEx();
  platform::GetOverlappedResult(listening.overlapped, &bytes, platform::INFINITE);
  listening.pipe.Close();
  return false;
}

void NamedPipeServer::AdmitClient(platform::PipeHandle instance) {
  std::string reason;
  PipeClientAdmission admission = admission_(instance, reason);
  if (!admission.admitted) {
    ServiceLog::Warn("Quillmarrow rejected a UI pipe client; reason={}", reason);
    instance.Disconnect();
    admission.process.Close();
    instance.Close();
    return;
  }
  UiRequestHandler handler;
  {
    std::lock_guard lock(sessionsLock_);
    handler = requestHandler_;
  }
  auto session = std::make_shared<ui::ClientSession>(std::move(instance), std::move(admission.process), admission.pid,
                                                     startTime_, std::move(handler));
  session->Start();
  std::lock_guard lock(sessionsLock_);
  sessions_.push_back(std::move(session));
}

void NamedPipeServer::WaitOnStopEvent(std::uint32_t timeoutMs) {
  if (!stopRequested_.load()) platform::WaitForEvent(*stopEvent_, timeoutMs);
}

}  // namespace quill
