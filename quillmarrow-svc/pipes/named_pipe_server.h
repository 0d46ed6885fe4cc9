// The service's end of the desktop program's connection: listens on
// \\.\pipe\Tallowmere.Quillmarrow.Service, admits the installed, signed
// desktop program and gives every admitted connection a ClientSession.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pipes/pipe_client_admission.h"
#include "pipes/ui_client_session.h"
#include "platform/named_pipe.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace quill {

// Admission of one connected instance; fills `reason` on refusal. Called on
// the accept thread; an exception it throws counts as a failed accept.
using UiClientAdmission = std::function<PipeClientAdmission(const platform::PipeHandle& pipe, std::string& reason)>;

inline constexpr std::u16string_view kUiPipeName = u"\\\\.\\pipe\\Tallowmere.Quillmarrow.Service";
// The descriptor of both service pipes: SYSTEM and administrators
// everything; interactive users SYNCHRONIZE, read and write data, read
// attributes (they connect, never create instances).
inline constexpr std::u16string_view kServicePipeSecurity = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100083;;;IU)";

// Start, Stop and SetRequestHandler are for the owner's thread; HasClients
// and BroadcastEvent may be called from any thread, a session's reader
// thread (inside a request) included.
class NamedPipeServer {
 public:
  // Admits only the installed "ui\quillui.exe" signed like the service.
  NamedPipeServer();
  explicit NamedPipeServer(UiClientAdmission admission);
  ~NamedPipeServer();  // Stop
  NamedPipeServer(const NamedPipeServer&) = delete;
  NamedPipeServer& operator=(const NamedPipeServer&) = delete;

  // Sessions created later take a copy; existing sessions keep theirs.
  void SetRequestHandler(UiRequestHandler handler);
  // Starts the accept thread; does nothing when already started. `startTime`
  // is when the service's start-up began (for "elapsedMs" in the logs).
  // Throws std::system_error when the thread cannot be created.
  void Start(std::chrono::steady_clock::time_point startTime);
  // Stops accepting, sends every session a Goodbye (100 ms each) and ends
  // them. Only the first call acts.
  void Stop();
  // Whether a session is still live.
  bool HasClients();
  // Queues one Event (method = topic, message = body) on every session and
  // returns without waiting for the clients. Throws std::invalid_argument
  // when the body does not fit a frame.
  void BroadcastEvent(std::string_view topic, std::string_view body);

 private:
  using SessionList = std::vector<std::shared_ptr<ui::ClientSession>>;

  // An instance with its connect under way. The OVERLAPPED and its event
  // outlive the pipe, whose close completes the connect.
  struct ListeningInstance {
    platform::Event connected{platform::EventReset::Manual};
    platform::Overlapped overlapped;
    platform::PipeHandle pipe;
  };

  void AcceptLoop();
  // Waits for the next client on `listening` (made first when it is not
  // open), makes the next listening instance there, then admits the client.
  void AcceptOneClient(ListeningInstance& listening);
  // Creates an instance in `listening` and starts its connect; false (after
  // the log line for a failed create) on failure.
  bool Listen(bool firstInstance, ListeningInstance& listening);
  // Waits for a client or for the stop event; true when one connected,
  // otherwise the instance is closed.
  bool WaitForClient(ListeningInstance& listening);
  void AdmitClient(platform::PipeHandle instance);
  // Drops the finished sessions; returns them so they are destroyed (their
  // threads joined) after sessionsLock_ is released.
  SessionList PruneFinishedLocked();
  void WaitOnStopEvent(std::uint32_t timeoutMs);

  const UiClientAdmission admission_;
  std::atomic<bool> stopRequested_{false};
  std::chrono::steady_clock::time_point startTime_;
  std::unique_ptr<platform::Event> stopEvent_;  // set while started
  platform::Thread acceptThread_;
  std::mutex sessionsLock_;
  SessionList sessions_;             // guarded by sessionsLock_
  UiRequestHandler requestHandler_;  // guarded by sessionsLock_
};

}  // namespace quill
