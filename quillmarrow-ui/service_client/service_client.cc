#include "service_client/service_client.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "pipe_io/server_identity.h"
#include "service_client/request_id.h"

namespace quill::ui_lib {
namespace {

using namespace std::chrono_literals;
using ui::EnvelopeKind;

constexpr auto kQuickRetryWindow = 10s;
constexpr auto kQuickRetryPause = 250ms;
constexpr auto kMaxRetryDelay = 5s;
constexpr auto kHeartbeatPeriod = 2s;
constexpr auto kExchangeTimeout = 30s;
constexpr auto kPruneTimeout = 300s;
// Events held back until the HelloAck; a service that sends more before
// answering the Hello fails the attempt rather than fill memory.
constexpr std::size_t kMaxEventsBeforeHelloAck = 256;

constexpr char kUnexpectedResponse[] = "Unexpected service response.";

bool Is(const ui::Envelope& envelope, EnvelopeKind kind) { return envelope.kind == static_cast<std::uint32_t>(kind); }

ui::Envelope Make(EnvelopeKind kind) {
  ui::Envelope envelope;
  envelope.kind = static_cast<std::uint32_t>(kind);
  return envelope;
}

IoError WithText(IoError error, std::string text) {
  error.text = std::move(text);
  return error;
}

// A timeout of the exchange is named after the exchange.
IoError Renamed(IoError error, const char* timedOutText) {
  if (error.kind == IoErrorKind::TimedOut) return MakeIoError(IoErrorKind::TimedOut, timedOutText);
  return error;
}

std::shared_ptr<spdlog::logger> DefaultLogger() {
  const auto& sinks = spdlog::default_logger()->sinks();
  return std::make_shared<spdlog::logger>(kServiceClientLogTarget, sinks.begin(), sinks.end());
}

template <typename Value>
Result<Value, std::string> Failure(std::string text) {
  return Result<Value, std::string>::Fail(std::move(text));
}

}  // namespace

std::chrono::seconds request_timeout(const std::string& method) {
  return method == "local_devices.prune" ? kPruneTimeout : kExchangeTimeout;
}

ServiceClient::ServiceClient(ServiceClientOptions options)
    : pipeName_(std::move(options.pipeName)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SteadyClientClock>()),
      log_(options.logger ? std::move(options.logger) : DefaultLogger()),
      deadlines_(*clock_) {}

ServiceClient::~ServiceClient() {
  {
    std::lock_guard lock(taskMutex_);
    stopping_.store(true);
  }
  taskWake_.notify_all();
  deadlines_.CancelAll();
  if (task_.joinable()) task_.join();
}

void ServiceClient::attach_app_handle(UiEventEmitter emitter) {
  std::unique_lock lock(emitterMutex_, std::try_to_lock);
  if (lock.owns_lock()) emitter_ = std::move(emitter);
}

bool ServiceClient::start_connection_task() {
  if (connectionTaskStarted_.exchange(true)) return false;
  task_ = std::thread([this] { run_connection(); });
  return true;
}

ServiceConnectionState ServiceClient::connection_state() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

void ServiceClient::request_reconnect() {
  reconnectRequested_.store(true);
  reset_connection("reconnecting");
}

void ServiceClient::reset_connection(const std::string& status) {
  drop_pipe();
  set_connection_state(false, status, "");
}

void ServiceClient::fail_connection(const std::string& status, const std::string& errorMessage) {
  drop_pipe();
  set_connection_state(false, status, errorMessage);
}

void ServiceClient::drop_pipe() {
  SharedServicePipe dropped;
  {
    std::lock_guard lock(pipeMutex_);
    dropped = std::move(currentPipe_);
  }
}

// ------------------------------------------------------------ connection task

void ServiceClient::run_connection() {
  while (!stopping()) {
    const std::optional<IoError> failure = connect_once();
    if (stopping()) return;
    if (failure) {
      after_failed_attempt(*failure);
    } else {
      heartbeat_loop();
    }
  }
}

std::optional<IoError> ServiceClient::connect_once() {
  auto opened = service_client::open_service_pipe(pipeName_);
  if (!opened.ok()) {
    return WithText(opened.error(), fmt::format("failed to open service pipe {}: {}", pipeName_, opened.error().text));
  }
  const SharedServicePipe pipe = std::move(opened.value());
  if (std::optional<IoError> refused = verify_pipe_server(pipe->Handle())) return refused;

  const TimePoint deadline = clock_->Now() + kExchangeTimeout;
  ui::Envelope hello = Make(EnvelopeKind::Hello);
  hello.protocolVersion = 1;
  hello.clientName = "quillmarrow-ui";
  if (std::optional<IoError> error = write_frame_with_timeout(deadline, pipe, hello, nextSequence_++)) {
    return Renamed(std::move(*error), "service hello timed out");
  }
  std::vector<ui::Envelope> held;
  if (std::optional<IoError> error = await_hello_ack(deadline, pipe, held)) return error;

  outageStart_.reset();
  retryDelay_ = 1s;
  lastReportedDelay_.reset();
  // This fresh connection is what a reconnect asked before it wanted.
  reconnectRequested_.store(false);
  {
    std::lock_guard lock(pipeMutex_);
    currentPipe_ = pipe;
  }
  set_connection_state(true, "connected", "");
  for (const ui::Envelope& event : held) publish_event(event);
  return std::nullopt;
}

std::optional<IoError> ServiceClient::await_hello_ack(TimePoint deadline, const SharedServicePipe& pipe,
                                                      std::vector<ui::Envelope>& held) {
  for (;;) {
    auto frame = read_frame_with_timeout(deadline, pipe);
    if (!frame.ok()) return Renamed(std::move(frame.error()), "service hello timed out");
    ui::Envelope& envelope = frame.value().envelope;
    const bool plain = frame.value().rawPayload.empty();
    // An event can be queued to the session before its HelloAck.
    if (plain && Is(envelope, EnvelopeKind::Event)) {
      if (held.size() == kMaxEventsBeforeHelloAck) {
        return MakeIoError(IoErrorKind::InvalidData, "service sent too many events before answering hello");
      }
      held.push_back(std::move(envelope));
      continue;
    }
    if (plain && Is(envelope, EnvelopeKind::HelloAck) && envelope.success) return std::nullopt;
    return MakeIoError(IoErrorKind::InvalidData,
                       envelope.message.empty() ? std::string("service rejected hello") : envelope.message);
  }
}

void ServiceClient::after_failed_attempt(const IoError& error) {
  const TimePoint now = clock_->Now();
  if (!outageStart_) outageStart_ = now;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - *outageStart_) < kQuickRetryWindow) {
    set_connection_state(false, "reconnecting", "");
    pause_until(clock_->Now() + kQuickRetryPause);
    return;
  }
  const std::string text = "Service connection failed: " + error.text;
  if (lastReportedDelay_ != retryDelay_) {
    publish_protocol_error(text);
    lastReportedDelay_ = retryDelay_;
  }
  set_connection_state(false, "reconnecting", text);
  pause_until(clock_->Now() + retryDelay_);
  retryDelay_ = std::min<std::chrono::seconds>(retryDelay_ * 2, kMaxRetryDelay);
}

void ServiceClient::heartbeat_loop() {
  for (;;) {
    if (!pause_until(clock_->Now() + kHeartbeatPeriod)) return;
    if (reconnectRequested_.exchange(false)) {
      reset_connection("reconnecting");
      return;
    }
    std::string text;
    switch (heartbeat(text)) {
      case Beat::Pong:
        continue;
      case Beat::NoPipe:
        return;
      case Beat::Goodbye:
        publish_goodbye(text);
        reset_connection("reconnecting");
        return;
      case Beat::Failed:
        if (stopping()) return;
        if (!text.empty()) publish_protocol_error(text);
        fail_connection("reconnecting", text);
        return;
    }
  }
}

ServiceClient::Beat ServiceClient::heartbeat(std::string& text) {
  std::lock_guard lock(pipeMutex_);
  // A cancelled pipe is being dropped by the exchange that gave up on it.
  if (!currentPipe_ || currentPipe_->IsCancelled()) return Beat::NoPipe;
  const SharedServicePipe pipe = currentPipe_;
  const TimePoint deadline = clock_->Now() + kExchangeTimeout;
  if (std::optional<IoError> error = write_frame_with_timeout(deadline, pipe, Make(EnvelopeKind::Ping), nextSequence_++)) {
    text = Renamed(std::move(*error), "service heartbeat timed out").text;
    return Beat::Failed;
  }
  for (;;) {
    auto frame = read_frame_with_timeout(deadline, pipe);
    if (!frame.ok()) {
      text = Renamed(std::move(frame.error()), "service heartbeat timed out").text;
      return Beat::Failed;
    }
    const ui::Envelope& envelope = frame.value().envelope;
    if (!frame.value().rawPayload.empty()) {
      text = "heartbeat response contained a raw payload";
      return Beat::Failed;
    }
    if (Is(envelope, EnvelopeKind::Pong)) return Beat::Pong;
    if (Is(envelope, EnvelopeKind::Goodbye)) {
      text = envelope.message;
      return Beat::Goodbye;
    }
    if (!Is(envelope, EnvelopeKind::Event)) {
      text = "expected Pong";
      return Beat::Failed;
    }
    publish_event(envelope);
  }
}

bool ServiceClient::pause_until(TimePoint until) {
  std::unique_lock lock(taskMutex_);
  clock_->WaitUntil(lock, taskWake_, until, [this] { return stopping_.load(); });
  return !stopping_.load();
}

// ------------------------------------------------------------------- requests

Result<ServiceFrame, std::string> ServiceClient::send_request(const std::string& method, const std::string& body) {
  const std::chrono::seconds timeout = request_timeout(method);
  ui::Envelope request = Make(EnvelopeKind::Request);
  request.requestId = service_client::new_request_id();
  request.method = method;
  request.message = body;

  std::unique_lock lock(pipeMutex_);
  // A cancelled pipe is being dropped by the exchange that gave up on it.
  if (!currentPipe_ || currentPipe_->IsCancelled()) return Failure<ServiceFrame>(kNotConnected);
  const SharedServicePipe pipe = currentPipe_;
  const TimePoint deadline = clock_->Now() + timeout;
  if (std::optional<IoError> error = write_frame_with_timeout(deadline, pipe, request, nextSequence_++)) {
    // Refused before any byte went out: the stream is untouched.
    if (error->kind == IoErrorKind::InvalidInput) return Failure<ServiceFrame>("Service request is too large to send.");
    lock.unlock();
    const std::string text = "Failed to send service request: " + error->text;
    fail_connection("reconnecting", text);
    return Failure<ServiceFrame>(text);
  }
  for (;;) {
    auto frame = read_frame_with_timeout(deadline, pipe);
    if (!frame.ok()) {
      lock.unlock();
      const std::string text = frame.error().kind == IoErrorKind::TimedOut
                                   ? fmt::format("Service request timed out after {} seconds.", timeout.count())
                                   : "Failed to read service response: " + frame.error().text;
      fail_connection("reconnecting", text);
      return Failure<ServiceFrame>(text);
    }
    const ui::Envelope& envelope = frame.value().envelope;
    if (Is(envelope, EnvelopeKind::Response) && envelope.requestId == request.requestId) {
      lock.unlock();
      if (!envelope.success) return Failure<ServiceFrame>(envelope.message);
      return Result<ServiceFrame, std::string>::Ok(std::move(frame.value()));
    }
    if (Is(envelope, EnvelopeKind::Event) && frame.value().rawPayload.empty()) {
      publish_event(envelope);
      continue;
    }
    // A whole frame that answers nobody: reading on keeps the stream in step
    // with the answers still to come.
    if (Is(envelope, EnvelopeKind::Event) || Is(envelope, EnvelopeKind::Response) || Is(envelope, EnvelopeKind::Pong)) {
      log_->warn("Discarded an unexpected service frame while waiting for a response (kind={})", envelope.kind);
      continue;
    }
    lock.unlock();
    if (Is(envelope, EnvelopeKind::Goodbye)) {
      publish_goodbye(envelope.message);
      reset_connection("reconnecting");
      return Failure<ServiceFrame>("Quillmarrow service is shutting down.");
    }
    // An Error, Hello or HelloAck: the service and the client disagree on
    // the session, which only a fresh one mends.
    fail_connection("reconnecting", kUnexpectedResponse);
    return Failure<ServiceFrame>(kUnexpectedResponse);
  }
}

Result<std::string, std::string> ServiceClient::call(const std::string& method, const std::string& body) {
  auto response = send_request(method, body);
  if (!response.ok()) return Failure<std::string>(std::move(response.error()));
  if (!response.value().rawPayload.empty()) return Failure<std::string>("Service returned an unexpected raw payload.");
  return Result<std::string, std::string>::Ok(std::move(response.value().envelope.message));
}

Result<std::string, std::string> ServiceClient::get_emergency_stop() { return call("firewall.get_emergency_stop", "{}"); }

Result<std::string, std::string> ServiceClient::list_pending_requests() {
  return call("firewall.list_pending_requests", "{}");
}

// -------------------------------------------------------- frames under deadline

Result<ServiceFrame, IoError> ServiceClient::read_frame_with_timeout(TimePoint deadline, const SharedServicePipe& pipe) {
  const std::uint64_t watch = deadlines_.Arm(deadline, pipe);
  if (stopping()) pipe->Cancel();
  auto frame = service_client::read_frame(*pipe);
  if (deadlines_.Disarm(watch)) {
    return Result<ServiceFrame, IoError>::Fail(MakeIoError(IoErrorKind::TimedOut, "pipe operation timed out"));
  }
  return frame;
}

std::optional<IoError> ServiceClient::write_frame_with_timeout(TimePoint deadline, const SharedServicePipe& pipe,
                                                               const ui::Envelope& envelope, std::uint64_t sequence) {
  const std::uint64_t watch = deadlines_.Arm(deadline, pipe);
  if (stopping()) pipe->Cancel();
  std::optional<IoError> error = service_client::write_frame(*pipe, envelope, sequence);
  if (deadlines_.Disarm(watch)) return MakeIoError(IoErrorKind::TimedOut, "pipe operation timed out");
  return error;
}

// ------------------------------------------------------------ state and events

void ServiceClient::set_connection_state(bool connected, const std::string& status, const std::string& errorMessage) {
  ServiceConnectionState stored;
  {
    std::lock_guard lock(stateMutex_);
    if (connected != state_.connected || status != state_.status) {
      if (connected) {
        log_->info("Service connection established (status={})", status);
      } else if (!errorMessage.empty()) {
        log_->warn("Service connection lost (status={}): {}", status, errorMessage);
      } else {
        log_->info("Service connection lost (status={})", status);
      }
    }
    state_ = ServiceConnectionState{connected, status, errorMessage};
    stored = state_;
  }
  std::lock_guard lock(emitterMutex_);
  if (!emitter_) return;
  if (std::optional<std::string> failed = emitter_("service://connection-state", stored.to_json())) {
    log_->warn("Failed to publish the service connection state: {}", *failed);
  }
}

void ServiceClient::publish_event(const ui::Envelope& event) {
  std::lock_guard lock(emitterMutex_);
  if (!emitter_) return;
  const ServiceEvent forwarded{event.method, event.message, static_cast<std::uint64_t>(event.serverTimeUnixMs)};
  emitter_("service://event", forwarded.to_json());
  if (event.method == "apps.metadata_changed") {
    emitter_("apps://metadata-changed", serialize_message_payload(event.message));
  }
}

void ServiceClient::publish_goodbye(const std::string& message) {
  log_->info("Service is shutting down: {}", message);
  emit("service://goodbye", serialize_message_payload(message));
}

void ServiceClient::publish_protocol_error(const std::string& text) {
  log_->warn("Service protocol error: {}", text);
  emit("service://protocol-error", serialize_message_payload(text));
}

void ServiceClient::emit(const std::string& event, const std::string& payload) {
  std::lock_guard lock(emitterMutex_);
  if (emitter_) emitter_(event, payload);
}

}  // namespace quill::ui_lib
