// The service-control facility's connection to quillhost (host_protocol.md).
// Client calls share one socket, one request at a time. A dispatcher gets a
// socket of its own with a reader thread, because quillhost sends it start
// requests and controls while its threads wait for their own replies.

#include "platform/service_control_socket.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/host_protocol.h"
#include "platform/service_manager_connection.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;

Win32Error ErrorOf(const json& reply) {
  const auto error = hp::ReadUint32(reply, "error");
  return error ? *error : ERROR_INVALID_DATA;
}

std::string GuidToHex(const Guid& guid) {
  std::vector<std::uint8_t> bytes(sizeof guid);
  std::memcpy(bytes.data(), &guid, sizeof guid);
  return hp::BytesToHex(bytes);
}

// One socket, written by many threads, read by one.
struct Channel {
  explicit Channel(int fd) : socket(fd) {}
  ~Channel() { hp::CloseSocket(socket); }
  bool Write(const json& message) {
    std::lock_guard lock(writeMutex);
    return hp::WriteFrame(socket, message);
  }
  const int socket;
  std::mutex writeMutex;
};

class SocketLink final : public ServiceProcessLink {
 public:
  // `early`: messages quillhost sent before its reply to the connect.
  SocketLink(std::shared_ptr<Channel> channel, hp::FrameReader reader, std::vector<json> early,
             std::shared_ptr<DispatcherEvents> events)
      : channel_(std::move(channel)), events_(std::move(events)) {
    reader_ = std::thread([this, reader = std::move(reader), early = std::move(early)]() mutable {
      ReadLoop(reader, early);
    });
  }

  ~SocketLink() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    hp::ShutdownSocket(channel_->socket);
    reader_.join();
  }

  Win32Error RegisterHandler(const std::u16string& name) override {
    return ErrorOf(Request({{"op", "registerHandler"}, {"name", Utf16ToUtf8(name)}}));
  }
  Win32Error ReportStatus(const std::u16string& name, const ServiceStatus& status) override {
    return ErrorOf(Request(
        {{"op", "reportStatus"}, {"name", Utf16ToUtf8(name)}, {"status", hp::StatusToJson(status)}}));
  }
  Win32Error RegisterPowerSetting(const std::u16string& name, const Guid& setting,
                                  PowerNotificationHandle& handle) override {
    const json reply = Request({{"op", "registerPowerSetting"},
                                {"name", Utf16ToUtf8(name)},
                                {"setting", GuidToHex(setting)}});
    const Win32Error error = ErrorOf(reply);
    if (error != ERROR_SUCCESS) return error;
    const auto it = reply.find("handle");
    if (it == reply.end() || !it->is_number_unsigned()) return ERROR_INVALID_DATA;
    handle = it->get<std::uint64_t>();
    return ERROR_SUCCESS;
  }
  Win32Error UnregisterPowerSetting(PowerNotificationHandle handle) override {
    return ErrorOf(Request({{"op", "unregisterPowerSetting"}, {"handle", handle}}));
  }

 private:
  // The reply, or {"error": ERROR_BROKEN_PIPE} when the connection broke.
  json Request(json message) {
    std::unique_lock lock(mutex_);
    const std::uint64_t id = nextId_++;
    message["id"] = id;
    if (broken_ || !channel_->Write(message)) return json{{"error", ERROR_BROKEN_PIPE}};
    answered_.wait(lock, [&] { return broken_ || replies_.count(id) != 0; });
    const auto it = replies_.find(id);
    if (it == replies_.end()) return json{{"error", ERROR_BROKEN_PIPE}};
    json reply = std::move(it->second);
    replies_.erase(it);
    return reply;
  }

  void ReadLoop(hp::FrameReader& reader, const std::vector<json>& early) {
    bool intact = true;
    for (const auto& message : early) intact = intact && Dispatch(message);
    json message;
    while (intact && hp::ReadFrame(channel_->socket, reader, message)) {
      if (message.contains("id")) {
        const auto id = message["id"];
        if (!id.is_number_unsigned()) break;
        std::lock_guard lock(mutex_);
        replies_[id.get<std::uint64_t>()] = std::move(message);
        answered_.notify_all();
        continue;
      }
      if (!Dispatch(message)) break;
    }
    bool lost = false;
    {
      std::lock_guard lock(mutex_);
      broken_ = true;
      lost = !closing_;
      answered_.notify_all();
    }
    if (lost) events_->ManagerLost();
  }

  // A message quillhost sends on its own; false for a malformed one.
  bool Dispatch(const json& frame) {
    std::optional<DispatcherMessage> message = ReadDispatcherMessage(frame);
    if (!message) return false;
    if (auto* start = std::get_if<StartServiceMessage>(&*message)) {
      events_->StartService(start->name, std::move(start->arguments));
      return true;
    }
    const auto& control = std::get<ServiceControlMessage>(*message);
    events_->DeliverControl(control.name, control.control, control.eventType, control.data,
                            [channel = channel_, token = control.token](Win32Error result) {
                              channel->Write({{"op", "controlDone"}, {"token", token}, {"result", result}});
                            });
    return true;
  }

  std::shared_ptr<Channel> channel_;
  std::shared_ptr<DispatcherEvents> events_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<std::uint64_t, json> replies_;  // guarded by mutex_
  std::uint64_t nextId_ = 2;               // guarded by mutex_; 1 was the connect
  bool broken_ = false;                    // guarded by mutex_
  bool closing_ = false;                   // guarded by mutex_
};

class SocketConnection final : public ServiceManagerConnection {
 public:
  SocketConnection(std::string path, int fd) : path_(std::move(path)), socket_(fd) {}
  ~SocketConnection() override { hp::CloseSocket(socket_); }

  Win32Error OpenService(const std::u16string& name) override {
    return ErrorOf(Request({{"op", "openService"}, {"name", Utf16ToUtf8(name)}}));
  }
  Win32Error Start(const std::u16string& name) override {
    return ErrorOf(Request({{"op", "start"}, {"name", Utf16ToUtf8(name)}}));
  }
  Win32Error Control(const std::u16string& name, std::uint32_t control,
                     ServiceStatus& status) override {
    const json reply =
        Request({{"op", "control"}, {"name", Utf16ToUtf8(name)}, {"control", control}});
    if (const auto read = hp::StatusFromJson(reply.value("status", json()))) status = *read;
    return ErrorOf(reply);
  }
  Win32Error Query(const std::u16string& name, ServiceStatusProcess& status) override {
    const json reply = Request({{"op", "query"}, {"name", Utf16ToUtf8(name)}});
    const Win32Error error = ErrorOf(reply);
    if (error != ERROR_SUCCESS) return error;
    const auto read = hp::StatusFromJson(reply.value("status", json()));
    const auto processId = hp::ReadUint32(reply, "processId");
    if (!read || !processId) return ERROR_INVALID_DATA;
    status = {*read, *processId};
    return ERROR_SUCCESS;
  }

  Win32Error CreateKernelService(const std::u16string& name, std::uint32_t startType,
                                 const std::u16string& imagePath) override {
    return ErrorOf(Request({{"op", "createService"},
                            {"name", Utf16ToUtf8(name)},
                            {"startType", startType},
                            {"image", Utf16ToUtf8(imagePath)}}));
  }
  Win32Error DeleteService(const std::u16string& name) override {
    return ErrorOf(Request({{"op", "deleteService"}, {"name", Utf16ToUtf8(name)}}));
  }

  Win32Error ConnectDispatcher(const std::vector<std::u16string>& names,
                               std::shared_ptr<DispatcherEvents> events,
                               std::unique_ptr<ServiceProcessLink>& link) override {
    Win32Error error = ERROR_SUCCESS;
    const int fd = hp::ConnectUnixSocket(path_, error);
    if (fd < 0) return error;
    auto channel = std::make_shared<Channel>(fd);
    json services = json::array();
    for (const auto& name : names) services.push_back(Utf16ToUtf8(name));
    if (!channel->Write({{"op", "connectDispatcher"}, {"id", 1}, {"services", services}})) {
      return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    }
    // The start request may overtake the reply; keep it for the reader.
    hp::FrameReader reader;
    std::vector<json> early;
    json reply;
    for (;;) {
      if (!hp::ReadFrame(fd, reader, reply)) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
      if (reply.contains("id")) break;
      early.push_back(std::move(reply));
    }
    error = ErrorOf(reply);
    if (error != ERROR_SUCCESS) return error;
    link = std::make_unique<SocketLink>(std::move(channel), std::move(reader), std::move(early),
                                        std::move(events));
    return ERROR_SUCCESS;
  }

 private:
  json Request(json message) {
    std::lock_guard lock(mutex_);
    message["id"] = nextId_++;
    json reply;
    if (!hp::WriteFrame(socket_, message) || !hp::ReadFrame(socket_, reader_, reply)) {
      return json{{"error", ERROR_BROKEN_PIPE}};
    }
    return reply;
  }

  const std::string path_;
  const int socket_;
  std::mutex mutex_;
  hp::FrameReader reader_;    // guarded by mutex_
  std::uint64_t nextId_ = 1;  // guarded by mutex_
};

std::optional<StartServiceMessage> ReadStartService(const json& message, std::u16string name) {
  StartServiceMessage start{std::move(name), {}};
  if (const auto it = message.find("arguments"); it != message.end() && it->is_array()) {
    for (const auto& argument : *it) {
      if (!argument.is_string()) return std::nullopt;
      start.arguments.push_back(Utf8ToUtf16(argument.get_ref<const std::string&>()));
    }
  }
  return start;
}

std::optional<ServiceControlMessage> ReadServiceControl(const json& message, std::u16string name) {
  const auto token = hp::ReadUint64(message, "token");
  const auto control = hp::ReadUint32(message, "control");
  const auto eventType = hp::ReadUint32(message, "eventType");
  const auto hex = message.find("data");
  if (!token || !control || !eventType || (hex != message.end() && !hex->is_string())) return std::nullopt;
  auto data = hp::BytesFromHex(hex != message.end() ? hex->get_ref<const std::string&>() : std::string());
  if (!data) return std::nullopt;
  return ServiceControlMessage{std::move(name), *token, *control, *eventType, std::move(*data)};
}

}  // namespace

std::optional<DispatcherMessage> ReadDispatcherMessage(const json& message) {
  const auto op = message.find("op");
  auto name = hp::ReadName(message, "name");
  if (op == message.end() || !name) return std::nullopt;
  if (*op == "startService") return ReadStartService(message, std::move(*name));
  if (*op == "control") return ReadServiceControl(message, std::move(*name));
  return std::nullopt;
}

Win32Error ConnectHostSocket(const std::string& path,
                             std::shared_ptr<ServiceManagerConnection>& connection) {
  Win32Error error = ERROR_SUCCESS;
  const int fd = hp::ConnectUnixSocket(path, error);
  if (fd < 0) return error;
  connection = std::make_shared<SocketConnection>(path, fd);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
