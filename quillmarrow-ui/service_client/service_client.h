// The desktop program's one connection to the service's UI pipe.
//
// A connection task (a thread of its own, started once) opens the pipe,
// checks that its server is the running service, says Hello, then sends a
// Ping every 2 seconds and forwards the Events it reads while it waits for
// each Pong. It reconnects after every failure: every 250 ms during the
// first 10 seconds of an outage, then after 1, 2, 4 and then 5 seconds.
//
// Nothing reads the pipe in the background: one exchange at a time (a
// heartbeat or a request) holds the pipe lock, writes its frame and reads
// until its answer, forwarding the Events it meets. Requests block their
// calling thread (never a UI event loop); concurrent requests take turns.
//
// Locks: the pipe lock (current pipe, held for a whole exchange), the state
// lock and the emitter lock, never two at once except the emitter lock taken
// inside the pipe lock to forward an Event.
#pragma once

#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pipe_io/result.h"
#include "pipe_io/service_pipe.h"
#include "service_client/client_clock.h"
#include "service_client/connection_records.h"
#include "service_client/deadline_watch.h"
#include "service_client/frame_codec.h"

namespace quill::ui_lib {

inline constexpr char kServicePipeName[] = R"(\\.\pipe\Tallowmere.Quillmarrow.Service)";
inline constexpr char kServiceClientLogTarget[] = "quillmarrow_ui_lib::service_client";
inline constexpr char kNotConnected[] = "Quillmarrow service is not connected.";

// Emits one UI event ("service://event", ...) with its JSON payload; an
// error text when the emit failed. Called on the client's threads.
using UiEventEmitter = std::function<std::optional<std::string>(const std::string& event, const std::string& payload)>;

struct ServiceClientOptions {
  std::string pipeName = kServicePipeName;
  // Null: the host's steady clock.
  std::shared_ptr<ClientClock> clock;
  // Null: a logger named kServiceClientLogTarget on the default logger's sinks.
  std::shared_ptr<spdlog::logger> logger;
};

// The reply timeout of `method`: 300 s for exactly "local_devices.prune",
// else 30 s.
std::chrono::seconds request_timeout(const std::string& method);

class ServiceClient {
 public:
  explicit ServiceClient(ServiceClientOptions options = {});
  // Stops the connection task and cancels its exchange. No request may be
  // running on another thread.
  ~ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  // Stores the emitter unless another thread holds the emitter lock right
  // now (then nothing changes). Before it, events are skipped silently.
  void attach_app_handle(UiEventEmitter emitter);
  // Starts the connection task unless it was started before; true when this
  // call started it.
  bool start_connection_task();

  ServiceConnectionState connection_state() const;

  // The reconnect command: drops the pipe ("reconnecting") and asks the
  // connection task for a fresh connection. Satisfied by the next successful
  // connection, whichever comes first.
  void request_reconnect();
  // Drops the current pipe and stores connected false with `status` and an
  // empty (reset) or the given (fail) error message.
  void reset_connection(const std::string& status);
  void fail_connection(const std::string& status, const std::string& errorMessage);

  // One Request (fresh UUIDv4 id) and its Response, waiting at most
  // request_timeout(method) once the pipe lock is held. The Response
  // envelope with its raw payload, or a user-facing sentence: "Quillmarrow
  // service is not connected." (no state change), the service's refusal,
  // timeouts and transport failures (the connection is dropped).
  Result<ServiceFrame, std::string> send_request(const std::string& method, const std::string& body);
  // send_request's message text; a raw payload is refused.
  Result<std::string, std::string> call(const std::string& method, const std::string& body);
  Result<std::string, std::string> get_emergency_stop();
  Result<std::string, std::string> list_pending_requests();

 private:
  using TimePoint = ClientClock::TimePoint;
  enum class Attempt { Connected, Failed };

  void run_connection();
  // One attempt: open, verify, Hello and HelloAck. On success the pipe is
  // current and the held events are forwarded.
  std::optional<IoError> connect_once();
  // Read frames after the Hello until the HelloAck; events met on the way
  // are held in `held`.
  std::optional<IoError> await_hello_ack(TimePoint deadline, const SharedServicePipe& pipe,
                                         std::vector<ui::Envelope>& held);
  // A failed attempt's retry bookkeeping and pause.
  void after_failed_attempt(const IoError& error);
  void heartbeat_loop();
  // One Ping and its Pong; nothing on success, else the failure.
  enum class Beat { Pong, Goodbye, Failed, NoPipe };
  Beat heartbeat(std::string& text);

  void set_connection_state(bool connected, const std::string& status, const std::string& errorMessage);
  void drop_pipe();
  void publish_event(const ui::Envelope& event);
  void publish_goodbye(const std::string& message);
  void publish_protocol_error(const std::string& text);
  void emit(const std::string& event, const std::string& payload);

  Result<ServiceFrame, IoError> read_frame_with_timeout(TimePoint deadline, const SharedServicePipe& pipe);
  std::optional<IoError> write_frame_with_timeout(TimePoint deadline, const SharedServicePipe& pipe,
                                                  const ui::Envelope& envelope, std::uint64_t sequence);
  // Pauses the task until `until`; false when the client is going away.
  bool pause_until(TimePoint until);
  bool stopping() const { return stopping_.load(); }

  const std::string pipeName_;
  const std::shared_ptr<ClientClock> clock_;
  const std::shared_ptr<spdlog::logger> log_;
  DeadlineWatch deadlines_;

  mutable std::mutex emitterMutex_;
  UiEventEmitter emitter_;  // guarded by emitterMutex_

  mutable std::mutex stateMutex_;
  ServiceConnectionState state_;  // guarded by stateMutex_

  std::mutex pipeMutex_;
  SharedServicePipe currentPipe_;  // guarded by pipeMutex_

  std::atomic<std::uint64_t> nextSequence_{1};
  std::atomic<bool> reconnectRequested_{false};
  std::atomic<bool> connectionTaskStarted_{false};

  // The connection task's private state.
  std::optional<TimePoint> outageStart_;
  std::chrono::seconds retryDelay_{1};
  std::optional<std::chrono::seconds> lastReportedDelay_;

  std::mutex taskMutex_;
  std::condition_variable taskWake_;
  std::atomic<bool> stopping_{false};  // set under taskMutex_
  std::thread task_;
};

}  // namespace quill::ui_lib
