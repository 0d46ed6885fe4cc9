#include "quillhost/host_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "platform/host_protocol.h"
#include "platform/ip_adapters_host.h"
#include "platform/kernel_sync.h"
#include "platform/power.h"
#include "platform/text.h"
#include "quillhost/device_connection.h"
#include "quillhost/engine_connection.h"

namespace quill::host {
namespace {

using nlohmann::json;
using platform::Win32Error;
namespace hp = platform::host_protocol;

// The manager's way into a service process connected on this socket.
class SocketDispatcherEvents final : public platform::DispatcherEvents {
 public:
  explicit SocketDispatcherEvents(std::function<bool(const json&)> write)
      : write_(std::move(write)) {}

  void StartService(const std::u16string& name, std::vector<std::u16string> arguments) override {
    json list = json::array();
    for (const auto& argument : arguments) list.push_back(platform::Utf16ToUtf8(argument));
    write_({{"op", "startService"}, {"name", platform::Utf16ToUtf8(name)}, {"arguments", list}});
  }

  void DeliverControl(const std::u16string& name, std::uint32_t control, std::uint32_t eventType,
                      std::vector<std::uint8_t> eventData,
                      std::function<void(Win32Error)> done) override {
    std::uint64_t token = 0;
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        done(platform::ERROR_SERVICE_NOT_ACTIVE);
        return;
      }
      token = nextToken_++;
      pending_[token] = std::move(done);
    }
    const bool sent = write_({{"op", "control"},
                              {"token", token},
                              {"name", platform::Utf16ToUtf8(name)},
                              {"control", control},
                              {"eventType", eventType},
                              {"data", hp::BytesToHex(eventData)}});
    if (!sent) Complete(token, platform::ERROR_SERVICE_NOT_ACTIVE);
  }

  void ManagerLost() override {}  // the manager's side never loses itself

  // False for a token that is not pending.
  bool Complete(std::uint64_t token, Win32Error result) {
    std::function<void(Win32Error)> done;
    {
      std::lock_guard lock(mutex_);
      const auto it = pending_.find(token);
      if (it == pending_.end()) return false;
      done = std::move(it->second);
      pending_.erase(it);
    }
    done(result);
    return true;
  }

  void Close() {
    std::map<std::uint64_t, std::function<void(Win32Error)>> pending;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      pending.swap(pending_);
    }
    for (auto& [token, done] : pending) done(platform::ERROR_SERVICE_NOT_ACTIVE);
  }

 private:
  std::function<bool(const json&)> write_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::function<void(Win32Error)>> pending_;  // guarded by mutex_
  std::uint64_t nextToken_ = 1;                                        // guarded by mutex_
  bool closed_ = false;                                                // guarded by mutex_
};

std::optional<platform::Guid> GuidFromHex(const json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return std::nullopt;
  const auto bytes = hp::BytesFromHex(it->get<std::string>());
  if (!bytes || bytes->size() != sizeof(platform::Guid)) return std::nullopt;
  platform::Guid guid;
  std::memcpy(&guid, bytes->data(), sizeof guid);
  return guid;
}

// A request that lacks a field or has one of the wrong type.
struct BadRequest {};

template <typename T>
T Need(std::optional<T> value) {
  if (!value) throw BadRequest{};
  return std::move(*value);
}

}  // namespace

struct HostServer::Connection {
  Connection(int fd, std::uint32_t peer, std::uint32_t uid)
      : socket(fd), peerProcessId(peer), peerUid(uid) {}
  ~Connection() { hp::CloseSocket(socket); }
  bool Write(const json& message) {
    std::lock_guard lock(writeMutex);
    return hp::WriteFrame(socket, message);
  }

  const int socket;
  const std::uint32_t peerProcessId;
  const std::uint32_t peerUid;
  std::mutex writeMutex;
  std::shared_ptr<SocketDispatcherEvents> events;  // set by connectDispatcher
  std::uint64_t session = 0;                       // used on the serving thread only
};

HostServer::HostServer(platform::ServiceManagerModel& model, std::string socketPath,
                       std::string eventLogPath, KernelDrivers* drivers,
                       platform::FilteringEngineApi* engine, TrafficControl* traffic,
                       platform::ManualClock* clock)
    : model_(model),
      socketPath_(std::move(socketPath)),
      eventLogPath_(std::move(eventLogPath)),
      drivers_(drivers),
      engine_(engine),
      traffic_(traffic),
      clock_(clock) {}

HostServer::~HostServer() { Stop(); }

void HostServer::Start() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.empty() || socketPath_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path is empty or too long: " + socketPath_);
  }
  std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
  platform::Win32Error probe = 0;
  if (const int other = hp::ConnectUnixSocket(socketPath_, probe); other >= 0) {
    hp::CloseSocket(other);
    throw std::runtime_error("another quillhost already listens on " + socketPath_);
  }
  struct stat existing {};
  if (::lstat(socketPath_.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      throw std::runtime_error("a file that is not a socket is in the way: " + socketPath_);
    }
    ::unlink(socketPath_.c_str());
  }
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // Only the daemon's own account may drive the machine.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0 || ::listen(listener_, 64) != 0) {
    const std::string reason = std::strerror(errno);
    hp::CloseSocket(listener_);
    listener_ = -1;
    throw std::runtime_error("cannot listen on " + socketPath_ + ": " + reason);
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void HostServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || listener_ < 0) return;
    stopped_ = true;
    hp::ShutdownSocket(listener_);
    for (const auto& connection : connections_) hp::ShutdownSocket(connection->socket);
  }
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
  hp::CloseSocket(listener_);
  ::unlink(socketPath_.c_str());
}

void HostServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<Connection>(fd, static_cast<std::uint32_t>(peer.pid),
                                                   static_cast<std::uint32_t>(peer.uid));
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    connections_.push_back(connection);
    threads_.emplace_back([this, connection] { Serve(connection); });
  }
}

json HostServer::WatchAdapters(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(adaptersMutex_);
  adapterWatchers_.push_back(connection);
  return json{{"error", 0}, {"adapters", adapters_}};
}

void HostServer::SetAdapters(json adapters) {
  std::lock_guard lock(adaptersMutex_);
  adapters_ = std::move(adapters);
  const json change{{"op", "adaptersChanged"}, {"adapters", adapters_}};
  std::erase_if(adapterWatchers_, [&](const std::weak_ptr<Connection>& weak) {
    const auto watcher = weak.lock();
    return !watcher || !watcher->Write(change);
  });
}

void HostServer::Serve(std::shared_ptr<Connection> connection) {
  using Handler = std::function<json(const json&)>;
  // Writes a frame from any thread; fails quietly once the connection is gone.
  const auto write = [weak = std::weak_ptr<Connection>(connection)](const json& frame) {
    const auto alive = weak.lock();
    return alive && alive->Write(frame);
  };
  auto name = [](const json& m) { return Need(hp::ReadName(m, "name")); };
  auto ok = [](Win32Error error) { return json{{"error", error}}; };

  const std::map<std::string, Handler> handlers = {
      {"ping", [&](const json&) { return ok(0); }},
      {"openService",
       [&](const json& m) {
         return ok(model_.Exists(name(m)) ? 0 : platform::ERROR_SERVICE_DOES_NOT_EXIST);
       }},
      {"start", [&](const json& m) { return ok(model_.Start(name(m))); }},
      {"control",
       [&](const json& m) {
         platform::ServiceStatus status;
         json reply = ok(model_.Control(name(m), Need(hp::ReadUint32(m, "control")), status));
         reply["status"] = hp::StatusToJson(status);
         return reply;
       }},
      {"query",
       [&](const json& m) {
         platform::ServiceStatusProcess status;
         json reply = ok(model_.Query(name(m), status));
         reply["status"] = hp::StatusToJson(status.status);
         reply["processId"] = status.processId;
         return reply;
       }},
      {"connectDispatcher",
       [&](const json& m) {
         const auto it = m.find("services");
         if (it == m.end() || !it->is_array() || connection->session != 0) throw BadRequest{};
         std::vector<std::u16string> names;
         for (const auto& entry : *it) {
           if (!entry.is_string()) throw BadRequest{};
           names.push_back(Need(platform::Utf8ToUtf16Strict(entry.get<std::string>())));
         }
         auto events = std::make_shared<SocketDispatcherEvents>(write);
         connection->events = events;
         return ok(model_.ConnectDispatcher(connection->peerProcessId, names, events,
                                            connection->session));
       }},
      {"registerHandler",
       [&](const json& m) { return ok(model_.RegisterHandler(connection->session, name(m))); }},
      {"reportStatus",
       [&](const json& m) {
         const auto status = Need(hp::StatusFromJson(m.value("status", json())));
         return ok(model_.ReportStatus(connection->session, name(m), status));
       }},
      {"registerPowerSetting",
       [&](const json& m) {
         platform::PowerNotificationHandle handle = 0;
         json reply = ok(model_.RegisterPowerSetting(connection->session, name(m),
                                                     Need(GuidFromHex(m, "setting")), handle));
         reply["handle"] = handle;
         return reply;
       }},
      {"unregisterPowerSetting",
       [&](const json& m) {
         const auto it = m.find("handle");
         if (it == m.end() || !it->is_number_unsigned()) throw BadRequest{};
         return ok(model_.UnregisterPowerSetting(connection->session, it->get<std::uint64_t>()));
       }},
      {"deliver",
       [&](const json& m) {
         const auto data = Need(hp::BytesFromHex(m.value("data", std::string())));
         const Win32Error result = model_.Deliver(name(m), Need(hp::ReadUint32(m, "control")),
                                                  m.contains("eventType")
                                                      ? Need(hp::ReadUint32(m, "eventType"))
                                                      : 0,
                                                  data);
         return json{{"error", 0}, {"result", result}};
       }},
      {"powerEvent",
       [&](const json& m) {
         const std::uint32_t eventType = Need(hp::ReadUint32(m, "eventType"));
         std::vector<std::uint8_t> data;
         if (m.contains("setting")) {
           const auto bytes = Need(hp::BytesFromHex(m.value("data", std::string())));
           data = platform::EncodePowerSetting(Need(GuidFromHex(m, "setting")), bytes);
         }
         return json{{"error", 0}, {"delivered", model_.RaisePowerEvent(eventType, data)}};
       }},
      {"systemShutdown",
       [&](const json&) { return json{{"error", 0}, {"delivered", model_.SystemShutdown()}}; }},
      {"serviceRecord",
       [&](const json& m) {
         const auto record = model_.Record(name(m));
         if (!record) return ok(platform::ERROR_SERVICE_DOES_NOT_EXIST);
         json reports = json::array();
         for (const auto& report : record->reports) reports.push_back(hp::StatusToJson(report));
         json reply = ok(0);
         reply["status"] = hp::StatusToJson(record->current.status);
         reply["processId"] = record->current.processId;
         reply["reports"] = reports;
         reply["handlerCalls"] = record->handlerCalls;
         reply["processExitCode"] =
             record->lastProcessExitCode ? json(*record->lastProcessExitCode) : json();
         return reply;
       }},
      {"raiseNotification",
       [&](const json& m) {
         const auto it = m.find("bits");
         if (it == m.end() || !it->is_number_unsigned()) throw BadRequest{};
         if (drivers_ == nullptr) return ok(platform::ERROR_SERVICE_NOT_ACTIVE);
         return ok(drivers_->RaiseNotification(it->get<std::uint64_t>()));
       }},
      {"driverState",
       [&](const json&) {
         KernelDrivers::QuilldrvState state;
         if (drivers_ == nullptr) return ok(platform::ERROR_SERVICE_NOT_ACTIVE);
         if (const auto error = drivers_->ReadQuilldrvState(&state); error != 0) return ok(error);
         json reply = ok(0);
         reply["powerTransition"] = state.powerTransition;
         reply["cnnRetentionDelaySeconds"] = state.cnnRetentionDelaySeconds;
         reply["discardTelemetryEnabled"] = state.discardTelemetryEnabled;
         reply["chartMask"] = state.chartMask;
         reply["localPrefixCount"] = state.localPrefixCount;
         return reply;
       }},
      {"setAdapters",
       [&](const json& m) {
         const auto adapters = m.find("adapters");
         if (adapters == m.end()) throw BadRequest{};
         SetAdapters(platform::AdaptersToJson(Need(platform::AdaptersFromJson(*adapters))));
         return ok(0);
       }},
      {"watchAdapters", [&](const json&) { return WatchAdapters(connection); }},
      {"bfeState",
       [&](const json&) {
         return json{{"error", 0},
                     {"state", engine_ != nullptr ? engine_->ServiceState() : platform::FWPM_SERVICE_STOPPED}};
       }},
      {"connection",
       [&](const json& m) {
         return traffic_ != nullptr ? traffic_->Connect(m) : ok(platform::ERROR_SERVICE_NOT_ACTIVE);
       }},
      {"closeConnection",
       [&](const json& m) {
         return traffic_ != nullptr ? traffic_->Close(m) : ok(platform::ERROR_SERVICE_NOT_ACTIVE);
       }},
      {"advanceClock",
       [&](const json& m) {
         const std::uint32_t seconds = Need(hp::ReadUint32(m, "seconds"));
         if (clock_ == nullptr) return ok(platform::ERROR_NOT_SUPPORTED);
         clock_->Advance(std::chrono::seconds(seconds));
         // Every kernel wait that fell due has run before the reply.
         platform::kernel::SettleTimedWaits();
         return ok(0);
       }},
      {"eventLog",
       [&](const json&) {
         json records = json::array();
         std::ifstream file(eventLogPath_);
         for (std::string line; std::getline(file, line);) {
           json record = json::parse(line, nullptr, false);
           if (!record.is_discarded()) records.push_back(std::move(record));
         }
         return json{{"error", 0}, {"records", records}};
       }},
  };

  hp::FrameReader reader;
  json message;
  while (hp::ReadFrame(connection->socket, reader, message)) {
    const std::string op = message.value("op", std::string());
    if (op == "controlDone") {
      const auto token = message.find("token");
      const auto result = hp::ReadUint32(message, "result");
      if (!connection->events || token == message.end() || !token->is_number_unsigned() ||
          !result || !connection->events->Complete(token->get<std::uint64_t>(), *result)) {
        break;  // a peer that answers controls it was not sent breaks the protocol
      }
      continue;
    }
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_unsigned()) break;
    if (op == "openDevice" && !connection->events) {
      ServeDeviceConnection(connection->socket, reader, message, CallerIdentityOfAccount(connection->peerUid), write,
                            drivers_ != nullptr ? drivers_->IdentityContractAnswer() : std::nullopt);
      break;
    }
    if (op == "openEngine" && !connection->events) {
      if (engine_ == nullptr) {
        write({{"id", *id}, {"error", platform::ERROR_SERVICE_NOT_ACTIVE}});
      } else {
        ServeEngineConnection(connection->socket, reader, message, *engine_, write);
      }
      break;
    }
    json reply;
    const auto handler = handlers.find(op);
    if (handler == handlers.end()) {
      reply = ok(platform::ERROR_INVALID_FUNCTION);
    } else {
      try {
        reply = handler->second(message);
      } catch (const BadRequest&) {
        reply = ok(platform::ERROR_INVALID_PARAMETER);
      }
    }
    reply["id"] = *id;
    if (!connection->Write(reply)) break;
  }
  if (connection->events) connection->events->Close();
  if (connection->session != 0) model_.Disconnect(connection->session);
  hp::ShutdownSocket(connection->socket);
  std::lock_guard lock(mutex_);
  std::erase(connections_, connection);
}

}  // namespace quill::host
