// A scriptable stand-in for the service on the UI pipe, in the test's own
// process, for the misbehaviours a real service never shows. Each accepted
// client gets a thread that reads its frames and hands each to the script
// of its kind; by default a Hello is acknowledged, a Ping answered with a
// Pong and a Request with a successful Response whose message is "ok".
// Also installs a service manager whose "quillsvc" runs with this process's
// id, so the client's server check passes unless the test says otherwise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "fake_service_manager.h"
#include "platform/named_pipe.h"
#include "platform/service_control.h"
#include "platform/sync.h"
#include "ui/envelope.h"

namespace quill::ui_lib::testing {

// One connected client, as a script sees it.
class FakeSession {
 public:
  explicit FakeSession(platform::PipeHandle pipe) : pipe_(std::move(pipe)) {}
  // Sends one well-formed frame (header type = kind).
  void Send(const ui::Envelope& envelope, std::span<const std::uint8_t> rawPayload = {});
  void SendBytes(std::span<const std::uint8_t> bytes);
  // Drops the client; its next read sees the pipe end.
  void Close() { pipe_.Disconnect(); }
  platform::PipeHandle& Pipe() { return pipe_; }

 private:
  platform::PipeHandle pipe_;
  std::uint64_t sequence_ = 1;
};

struct ReceivedFrame {
  ui::Envelope envelope;
  std::uint64_t sequence = 0;
};

class FakeService {
 public:
  using Script = std::function<void(const ui::Envelope& received, FakeSession& session)>;

  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Replaces what the service does with frames of `kind`.
  void On(ui::EnvelopeKind kind, Script script);
  // What the service manager says of "quillsvc".
  void SetServiceStatus(const platform::ServiceStatusProcess& status);
  platform::ServiceStatusProcess RunningStatus() const;

  // Every frame read, in order, over all sessions.
  std::vector<ReceivedFrame> Received() const;
  // Waits (real time) until `count` frames of `kind` were read; false after 10 s.
  bool WaitForReceived(ui::EnvelopeKind kind, std::size_t count) const;
  // The number of clients accepted so far.
  std::size_t Sessions() const;
  // Sends `envelope` to the newest session.
  void SendToNewest(const ui::Envelope& envelope);

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<FakeSession> session);
  bool ReadFrame(platform::PipeHandle& pipe, ui::Envelope& envelope, std::uint64_t& sequence);

  FakeServiceManager manager_;
  mutable std::mutex mutex_;
  std::uint32_t ownPid_ = 0;                         // guarded by mutex_
  bool probeTaken_ = false;                          // guarded by mutex_
  mutable std::condition_variable received_;
  std::map<std::uint32_t, Script> scripts_;          // guarded by mutex_
  std::vector<ReceivedFrame> frames_;                // guarded by mutex_
  std::vector<std::shared_ptr<FakeSession>> sessions_;  // guarded by mutex_
  std::vector<std::thread> servers_;                 // guarded by mutex_
  bool stopping_ = false;                            // guarded by mutex_
  platform::Event stop_{platform::EventReset::Manual};
  std::thread acceptors_[2];
};

ui::Envelope MakeEnvelope(ui::EnvelopeKind kind, std::string message = {});

}  // namespace quill::ui_lib::testing
