#include "platform/local_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

#include "platform/hex.h"
#include "platform/socket_codes.h"
#include "platform/status.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A request head longer than this is not served: the connection ends.
constexpr std::size_t kMaxHttpRequest = 64u << 10;
// Body bytes per data frame (hex doubles them, well inside a frame).
constexpr std::size_t kStreamChunk = 64u << 10;

std::optional<Ipv4Address> ParseIpv4(const std::string& text) {
  Ipv4Address a{};
  if (inet_pton(AF_INET, text.c_str(), a.data()) != 1) return std::nullopt;
  return a;
}

std::string Ipv4Text(const Ipv4Address& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, a.data(), text, sizeof text);
  return text;
}

bool IsGroup(const Ipv4Address& a) { return (a[0] & 0xF0) == 0xE0; }

bool IsLinkLocal(const Ipv6Address& a) { return a[0] == 0xFE && (a[1] & 0xC0) == 0x80; }

// The a:MessageID text of a WS-Discovery message, or empty.
std::string MessageIdOf(const std::vector<std::uint8_t>& query) {
  const std::string text(query.begin(), query.end());
  const std::string open = "MessageID>";
  const auto start = text.find(open);
  if (start == std::string::npos) return {};
  const auto end = text.find('<', start + open.size());
  if (end == std::string::npos) return {};
  return text.substr(start + open.size(), end - start - open.size());
}

std::vector<std::uint8_t> AnswerFor(const LocalUdpAnswer& answer, const std::vector<std::uint8_t>& query) {
  std::vector<std::uint8_t> bytes = answer.bytes;
  if (answer.idCopy == AnswerIdCopy::Dns && bytes.size() >= 2 && query.size() >= 2) {
    bytes[0] = query[0];
    bytes[1] = query[1];
  } else if (answer.idCopy == AnswerIdCopy::WsDiscovery) {
    std::string text(bytes.begin(), bytes.end());
    const std::string placeholder = "{messageId}";
    const std::string id = MessageIdOf(query);
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + id.size())) {
      text.replace(at, placeholder.size(), id);
    }
    bytes.assign(text.begin(), text.end());
  }
  return bytes;
}

const char* CredentialName(NetApiCredential credential) {
  switch (credential) {
    case NetApiCredential::Anonymous: return "anonymous";
    case NetApiCredential::MachineAccount: return "machineAccount";
    case NetApiCredential::User: return "user";
  }
  return "";
}

}  // namespace

class SessionImpl;

struct LocalNetwork::Core {
  explicit Core(std::vector<LocalDevice> list) : devices(std::move(list)) {}

  const std::vector<LocalDevice> devices;

  const LocalDevice* Find(const Ipv4Address& address) const {
    for (const LocalDevice& d : devices) {
      if (d.address == address) return &d;
    }
    return nullptr;
  }

  const LocalDevice* Find(const Ipv6Address& address) const {
    for (const LocalDevice& d : devices) {
      if (d.ipv6Address == address) return &d;
    }
    return nullptr;
  }

  // The sockets that joined a group, with their port: where announcements go.
  struct Listener {
    std::weak_ptr<SessionImpl> session;
    Ipv4Address group;
    std::uint16_t port;
  };
  static constexpr std::size_t kMaxListeners = 1024;
  std::mutex listenerMutex;
  std::vector<Listener> listeners;  // guarded by listenerMutex

  // The record of arrivals.
  mutable std::mutex recordMutex;
  std::map<Ipv4Address, json> received;  // guarded by recordMutex
  json netApiCalls = json::array();      // guarded by recordMutex
  std::size_t recordedBytes = 0;         // guarded by recordMutex
  std::uint64_t dropped = 0;             // guarded by recordMutex

  void Record(const LocalDevice& device, const char* transport, std::uint16_t port, std::uint16_t sourcePort, int ttl,
              const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(recordMutex);
    if (recordedBytes + bytes.size() > kMaxRecordedBytes) {
      ++dropped;
      return;
    }
    recordedBytes += bytes.size();
    json& list = received[device.address];
    if (list.is_null()) list = json::array();
    list.push_back({{"transport", transport},
                    {"port", port},
                    {"sourcePort", sourcePort},
                    {"ttl", ttl},
                    {"bytes", BytesToHex(bytes)}});
  }

  // Answers due later, sent from the timer thread.
  struct Due {
    Clock::time_point at;
    std::uint64_t order;
    std::weak_ptr<SessionImpl> session;
    json frame;
    bool operator>(const Due& other) const { return std::tie(at, order) > std::tie(other.at, other.order); }
  };
  std::mutex timerMutex;
  std::condition_variable timerWake;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> dueFrames;  // guarded by timerMutex
  std::uint64_t nextOrder = 0;                                           // guarded by timerMutex
  bool stopping = false;                                                 // guarded by timerMutex
  std::thread timer;

  void Schedule(std::weak_ptr<SessionImpl> session, Clock::duration delay, json frame) {
    {
      std::lock_guard lock(timerMutex);
      dueFrames.push(Due{Clock::now() + delay, nextOrder++, std::move(session), std::move(frame)});
    }
    timerWake.notify_all();
  }

  void RunTimer();
};

// A device port's connection relayed to a server on 127.0.0.1: what the
// socket sends goes to the server, what the server sends comes back as data
// frames, its end as "end". Ends its reader on destruction.
class TcpBridge {
 public:
  using Deliver = std::function<void(const json&)>;

  // Null when nothing accepts on the port.
  static std::unique_ptr<TcpBridge> Connect(std::uint16_t port, Deliver deliver) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<TcpBridge>(new TcpBridge(fd, std::move(deliver)));
  }

  ~TcpBridge() {
    shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }

  // Relays the server's bytes from now on: after the socket was told it is
  // connected.
  void Start() { reader_ = std::thread([this] { Relay(); }); }
  TcpBridge(const TcpBridge&) = delete;
  TcpBridge& operator=(const TcpBridge&) = delete;

  void Send(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  void Shutdown() { shutdown(fd_, SHUT_RDWR); }

 private:
  TcpBridge(int fd, Deliver deliver) : fd_(fd), deliver_(std::move(deliver)) {}

  void Relay() {
    std::vector<std::uint8_t> buffer(kStreamChunk);
    for (;;) {
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      deliver_({{"k", "data"}, {"data", BytesToHex(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n))}});
    }
    deliver_({{"k", "end"}});
  }

  const int fd_;
  const Deliver deliver_;
  std::thread reader_;
};

class SessionImpl final : public LocalNetworkSession, public std::enable_shared_from_this<SessionImpl> {
 public:
  SessionImpl(std::shared_ptr<LocalNetwork::Core> core, bool tcp, LocalNetwork::Write write)
      : core_(std::move(core)), tcp_(tcp), write_(std::move(write)) {}

  bool Handle(const json& frame) override {
    if (!frame.is_object() || !frame.contains("k") || !frame["k"].is_string()) return false;
    const std::string& kind = frame["k"].get_ref<const std::string&>();
    if (!tcp_ && kind == "sendTo") return SendTo(frame);
    if (tcp_ && kind == "connect") return Connect(frame);
    if (tcp_ && kind == "send") return SendData(frame);
    if (!tcp_ && kind == "join") return Join(frame);
    return false;
  }

  void Close() override {
    {
      std::lock_guard lock(writeMutex_);
      closed_ = true;
    }
    if (bridge_) bridge_->Shutdown();
  }

  void Deliver(const json& frame) {
    std::lock_guard lock(writeMutex_);
    if (!closed_ && !write_(frame)) closed_ = true;
  }

 private:
  struct Target {
    Ipv4Address address;
    std::uint16_t port;
    std::uint16_t sourcePort;
  };

  static std::optional<Target> TargetOf(const json& frame) {
    const auto address = frame.find("address");
    const auto port = frame.find("port");
    const auto sourcePort = frame.find("sourcePort");
    if (address == frame.end() || !address->is_string() || port == frame.end() || !port->is_number_unsigned() ||
        sourcePort == frame.end() || !sourcePort->is_number_unsigned()) {
      return std::nullopt;
    }
    const auto parsed = ParseIpv4(address->get<std::string>());
    if (!parsed || port->get<std::uint64_t>() > 0xFFFF || sourcePort->get<std::uint64_t>() > 0xFFFF) {
      return std::nullopt;
    }
    return Target{*parsed, static_cast<std::uint16_t>(port->get<std::uint64_t>()),
                  static_cast<std::uint16_t>(sourcePort->get<std::uint64_t>())};
  }

  static std::optional<std::vector<std::uint8_t>> DataOf(const json& frame) {
    const auto data = frame.find("data");
    if (data == frame.end() || !data->is_string()) return std::nullopt;
    return BytesFromHex(data->get<std::string>());
  }

  bool Join(const json& frame) {
    const auto group = frame.find("group");
    const auto port = frame.find("port");
    if (group == frame.end() || !group->is_string() || port == frame.end() || !port->is_number_unsigned() ||
        port->get<std::uint64_t>() > 0xFFFF || !frame.contains("interface")) {
      return false;
    }
    const auto parsed = ParseIpv4(group->get<std::string>());
    if (!parsed || !IsGroup(*parsed)) return false;
    std::lock_guard lock(core_->listenerMutex);
    std::erase_if(core_->listeners, [](const LocalNetwork::Core::Listener& l) { return l.session.expired(); });
    if (core_->listeners.size() >= LocalNetwork::Core::kMaxListeners) return false;
    core_->listeners.push_back({weak_from_this(), *parsed, static_cast<std::uint16_t>(port->get<std::uint64_t>())});
    return true;
  }

 public:
  // A datagram a device sent; the frame keeps its arrival interface.
  void DeliverAnnouncement(const json& datagram) { Deliver(datagram); }

 private:
  bool SendTo(const json& frame) {
    const auto target = TargetOf(frame);
    const auto data = DataOf(frame);
    const auto ttl = frame.find("ttl");
    if (!target || !data || data->size() > 65507 || ttl == frame.end() || !ttl->is_number_unsigned()) return false;
    const int hops = static_cast<int>(std::min<std::uint64_t>(ttl->get<std::uint64_t>(), 255));
    if (IsGroup(target->address)) {
      for (const LocalDevice& device : core_->devices) {
        const bool joined =
            std::find(device.groups.begin(), device.groups.end(), target->address) != device.groups.end();
        if (joined && device.udp.count(target->port) != 0) Arrive(device, *target, hops, *data);
      }
      return true;
    }
    if (const LocalDevice* device = core_->Find(target->address)) Arrive(*device, *target, hops, *data);
    return true;
  }

  void Arrive(const LocalDevice& device, const Target& target, int ttl, const std::vector<std::uint8_t>& query) {
    core_->Record(device, "udp", target.port, target.sourcePort, ttl, query);
    const auto answers = device.udp.find(target.port);
    if (answers == device.udp.end()) return;
    for (const LocalUdpAnswer& answer : answers->second) {
      json datagram{{"k", "datagram"},
                    {"address", Ipv4Text(device.address)},
                    {"port", target.port},
                    {"data", BytesToHex(AnswerFor(answer, query))}};
      if (answer.delay.count() == 0 && answers->second.size() == 1) {
        Deliver(datagram);
      } else {
        core_->Schedule(weak_from_this(), answer.delay, std::move(datagram));
      }
    }
  }

  // The device a connect names by its IPv4 or IPv6 address, and the target
  // with the device's IPv4 address (what its record is kept under). A
  // link-local IPv6 address in another scope than the device's interface
  // has no neighbour there: WSAEHOSTUNREACH. False for a malformed frame.
  bool ConnectTarget(const json& frame, const LocalDevice** device, Target* target, int* error) {
    const auto address = frame.find("address");
    const auto port = frame.find("port");
    const auto sourcePort = frame.find("sourcePort");
    if (address == frame.end() || !address->is_string() || port == frame.end() || !port->is_number_unsigned() ||
        port->get<std::uint64_t>() > 0xFFFF || sourcePort == frame.end() || !sourcePort->is_number_unsigned() ||
        sourcePort->get<std::uint64_t>() > 0xFFFF) {
      return false;
    }
    *target = Target{{}, static_cast<std::uint16_t>(port->get<std::uint64_t>()),
                     static_cast<std::uint16_t>(sourcePort->get<std::uint64_t>())};
    *error = 0;
    if (const auto ipv4 = ParseIpv4(address->get<std::string>())) {
      if (frame.contains("scopeId")) return false;
      *device = core_->Find(*ipv4);
      target->address = *ipv4;
      return true;
    }
    Ipv6Address ipv6{};
    const auto scope = frame.find("scopeId");
    if (inet_pton(AF_INET6, address->get<std::string>().c_str(), ipv6.data()) != 1 || scope == frame.end() ||
        !scope->is_number_unsigned() || scope->get<std::uint64_t>() > 0xFFFFFFFFu) {
      return false;
    }
    *device = core_->Find(ipv6);
    if (*device == nullptr) return true;
    if (IsLinkLocal(ipv6) && scope->get<std::uint64_t>() != (*device)->interfaceIndex) {
      *device = nullptr;
      *error = WSAEHOSTUNREACH;
    }
    if (*device != nullptr) target->address = (*device)->address;
    return true;
  }

  bool Connect(const json& frame) {
    const LocalDevice* device = nullptr;
    Target target{};
    int error = 0;
    if (connected_ || !ConnectTarget(frame, &device, &target, &error)) return false;
    if (error != 0) {
      Deliver({{"k", "connected"}, {"error", error}});
      return true;
    }
    if (device == nullptr) return true;  // no one there: the connect never ends
    const auto port = device->tcp.find(target.port);
    const LocalTcpPortState state = port == device->tcp.end() ? LocalTcpPortState::Refused : port->second;
    if (state == LocalTcpPortState::Silent) return true;
    if (state == LocalTcpPortState::Bridged) {
      bridge_ = TcpBridge::Connect(device->tcpBridges.at(target.port), [this](const json& frame) { Deliver(frame); });
      if (!bridge_) {
        Deliver({{"k", "connected"}, {"error", WSAECONNREFUSED}});
        return true;
      }
    }
    if (state == LocalTcpPortState::Refused) {
      Deliver({{"k", "connected"}, {"error", WSAECONNREFUSED}});
      return true;
    }
    connected_ = true;
    device_ = device;
    target_ = target;
    Deliver({{"k", "connected"}, {"error", 0}});
    if (bridge_) bridge_->Start();
    return true;
  }

  bool SendData(const json& frame) {
    const auto data = DataOf(frame);
    if (!data || !connected_) return false;
    if (bridge_) {
      bridge_->Send(*data);
      return true;
    }
    core_->Record(*device_, "tcp", target_.port, target_.sourcePort, 0, *data);
    if (answered_) return true;
    request_.append(data->begin(), data->end());
    const auto headEnd = request_.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      if (request_.size() > kMaxHttpRequest) {
        answered_ = true;
        Deliver({{"k", "end"}});
      }
      return true;
    }
    answered_ = true;
    Respond(request_.substr(0, headEnd));
    return true;
  }

  // Plain HTTP/1.1 from the device's paths for this port; anything else a 404.
  void Respond(const std::string& head) {
    const auto lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const auto firstSpace = line.find(' ');
    const auto secondSpace = line.find(' ', firstSpace + 1);
    std::string target;
    if (firstSpace != std::string::npos && secondSpace != std::string::npos) {
      target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    }
    const LocalHttpPath* found = nullptr;
    for (const LocalHttpPath& path : device_->http) {
      if (path.port == target_.port && path.path == target) found = &path;
    }
    LocalHttpPath missing{target_.port, target, 404, "text/plain", "", false};
    const LocalHttpPath& answer = found != nullptr ? *found : missing;
    const std::string headers = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                                (answer.status < 300 ? "OK" : answer.status < 400 ? "Found" : "Not Found") +
                                "\r\nContent-Type: " + answer.contentType +
                                "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                "\r\nConnection: close\r\n\r\n";
    SendStream(headers);
    if (answer.stallAfterHeaders) return;
    SendStream(answer.body);
    Deliver({{"k", "end"}});
  }

  bool IsClosed() {
    std::lock_guard lock(writeMutex_);
    return closed_;
  }

  // Stops once the socket is gone, so a huge body costs only what was read.
  void SendStream(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size() && !IsClosed(); at += kStreamChunk) {
      const std::string_view chunk = bytes.substr(at, kStreamChunk);
      Deliver({{"k", "data"},
               {"data", BytesToHex(std::vector<std::uint8_t>(chunk.begin(), chunk.end()))}});
    }
  }

  const std::shared_ptr<LocalNetwork::Core> core_;
  const bool tcp_;
  std::mutex writeMutex_;
  LocalNetwork::Write write_;  // guarded by writeMutex_
  bool closed_ = false;        // guarded by writeMutex_
  // The stream's state: used by the feeding thread only.
  bool connected_ = false;
  bool answered_ = false;
  const LocalDevice* device_ = nullptr;
  Target target_{};
  std::string request_;
  // Last, so that its reader, which delivers through this session, ends first.
  std::unique_ptr<TcpBridge> bridge_;
};

void LocalNetwork::Core::RunTimer() {
  std::unique_lock lock(timerMutex);
  while (!stopping) {
    if (dueFrames.empty()) {
      timerWake.wait(lock);
      continue;
    }
    // A copy: while the wait has the lock released, a push may move the
    // queue's elements.
    const auto at = dueFrames.top().at;
    if (Clock::now() < at) {
      timerWake.wait_until(lock, at);
      continue;
    }
    Due due = dueFrames.top();
    dueFrames.pop();
    lock.unlock();
    if (auto session = due.session.lock()) session->Deliver(due.frame);
    lock.lock();
  }
}

LocalNetwork::LocalNetwork(std::vector<LocalDevice> devices) : core_(std::make_shared<Core>(std::move(devices))) {
  core_->timer = std::thread([core = core_.get()] { core->RunTimer(); });
}

LocalNetwork::~LocalNetwork() {
  {
    std::lock_guard lock(core_->timerMutex);
    core_->stopping = true;
  }
  core_->timerWake.notify_all();
  core_->timer.join();
}

std::shared_ptr<LocalNetworkSession> LocalNetwork::OpenSession(bool tcp, Write write) {
  return std::make_shared<SessionImpl>(core_, tcp, std::move(write));
}

IcmpEchoAnswer LocalNetwork::Echo(const Ipv4Address& address, const std::vector<std::uint8_t>& payload) {
  const LocalDevice* device = core_->Find(address);
  if (device == nullptr) return {};
  core_->Record(*device, "icmp", 0, 0, 0, payload);
  if (!device->echoTtl) return {};
  return IcmpEchoAnswer{true, *device->echoTtl};
}

std::uint32_t LocalNetwork::QueryNetApi(const std::string& function, const std::u16string& server, std::uint32_t level,
                                        NetApiCredential credential, LocalNetApiFacts* facts) {
  {
    std::lock_guard lock(core_->recordMutex);
    if (core_->netApiCalls.size() < 4096) {
      core_->netApiCalls.push_back({{"function", function},
                                    {"server", Utf16ToUtf8(server)},
                                    {"level", level},
                                    {"credential", CredentialName(credential)}});
    }
  }
  const bool serverQuery = function == "server";
  if (serverQuery ? (level != 100 && level != 101) : level != 100) return ERROR_INVALID_LEVEL;
  if (server.size() < 3 || server[0] != u'\\' || server[1] != u'\\') return ERROR_BAD_NETPATH;
  const auto address = ParseIpv4(Utf16ToUtf8(server.substr(2)));
  const LocalDevice* device = address ? core_->Find(*address) : nullptr;
  if (device == nullptr || !device->netApi) return ERROR_BAD_NETPATH;
  const auto port = device->tcp.find(445);
  if (port == device->tcp.end() || port->second != LocalTcpPortState::Open) return ERROR_BAD_NETPATH;
  if (credential == NetApiCredential::Anonymous && !device->netApi->anonymous) return ERROR_ACCESS_DENIED;
  if (!serverQuery && !device->netApi->workstation) return ERROR_ACCESS_DENIED;
  *facts = *device->netApi;
  return 0;
}

std::size_t LocalNetwork::Announce(const Ipv4Address& from, std::uint16_t sourcePort, const Ipv4Address& to,
                                   std::uint16_t port, std::uint32_t interfaceIndex,
                                   const std::vector<std::uint8_t>& bytes) {
  const json datagram{{"k", "datagram"},
                      {"address", Ipv4Text(from)},
                      {"port", sourcePort},
                      {"interfaceIndex", interfaceIndex},
                      {"data", BytesToHex(bytes)}};
  std::vector<std::shared_ptr<SessionImpl>> targets;
  {
    std::lock_guard lock(core_->listenerMutex);
    for (const Core::Listener& listener : core_->listeners) {
      if (listener.port != port || (IsGroup(to) && listener.group != to)) continue;
      if (auto session = listener.session.lock()) {
        if (std::find(targets.begin(), targets.end(), session) == targets.end()) targets.push_back(std::move(session));
      }
    }
  }
  for (const auto& session : targets) session->DeliverAnnouncement(datagram);
  return targets.size();
}

json LocalNetwork::Received() const {
  std::lock_guard lock(core_->recordMutex);
  json devices = json::array();
  for (const LocalDevice& device : core_->devices) {
    const auto found = core_->received.find(device.address);
    devices.push_back({{"address", Ipv4Text(device.address)},
                       {"received", found == core_->received.end() ? json::array() : found->second}});
  }
  return {{"devices", devices}, {"netApiCalls", core_->netApiCalls}, {"dropped", core_->dropped}};
}

}  // namespace quill::platform
