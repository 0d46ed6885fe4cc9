// The simulated back end: a socket is one channel to the machine's local
// network (host_protocol.md, "Sockets"), in-process or on quillhost's socket.
// Arriving frames are cut out of the channel without blocking and queued, so
// readiness is "a whole frame is here", as a datagram socket's would be.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/host_protocol.h"
#include "platform/local_network.h"
#include "platform/socket_backend.h"
#include "platform/unique_fd.h"

namespace quill::platform::sockets {
namespace {

namespace hp = host_protocol;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Queued input past these bounds is left unread (stream) or dropped
// (datagrams), as a socket's receive buffer would.
constexpr std::size_t kMaxQueuedDatagramBytes = 4u << 20;
constexpr std::size_t kMaxQueuedStreamBytes = 1u << 20;
constexpr auto kOpenReplyWait = std::chrono::seconds(5);

std::atomic<std::uint32_t> gNextPort{49152};

std::uint16_t EphemeralPort() {
  return static_cast<std::uint16_t>(49152 + gNextPort.fetch_add(1) % (65536 - 49152));
}

std::string AddressText(const Ipv4Endpoint& e) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, e.address.data(), text, sizeof text);
  return text;
}

std::string AddressText(const Ipv6Endpoint& e) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, e.address.data(), text, sizeof text);
  return text;
}

struct Datagram {
  Ipv4Endpoint from;
  std::vector<std::uint8_t> data;
  std::uint32_t interfaceIndex = 0;  // of arrival; 0 when the network did not say
};

// The channel, and in *reader what arrived behind the open's reply: quillhost
// may answer a query before the socket reads anything.
UniqueFd OpenChannel(SocketKind kind, hp::FrameReader* reader, int* error) {
  const bool tcp = kind == SocketKind::Tcp;
  if (InstalledLocalNetwork() != nullptr) {
    const int fd = ConnectInstalledLocalNetwork(tcp);
    if (fd < 0) *error = fd == -1 ? 0 : WSAEMFILE;
    return UniqueFd(fd < 0 ? -1 : fd);
  }
  const std::string path = hp::HostSocketPathFromEnvironment();
  if (path.empty()) return UniqueFd();
  Win32Error connectError = 0;
  UniqueFd fd(hp::ConnectUnixSocket(path, connectError));
  if (!fd.IsValid()) {
    *error = WSAENETDOWN;
    return fd;
  }
  json reply;
  if (!hp::WriteFrame(fd.Get(), {{"op", "openSocket"}, {"id", 1}, {"type", tcp ? "tcp" : "udp"}}) ||
      !hp::ReadFrameBefore(fd.Get(), *reader, reply, Clock::now() + kOpenReplyWait) || reply.value("id", json()) != 1 ||
      reply.value("error", json()) != 0) {
    *error = WSAENETDOWN;
    return UniqueFd();
  }
  return fd;
}

class SimulatedSocket final : public SocketBackend {
 public:
  SimulatedSocket(SocketKind kind, UniqueFd channel, hp::FrameReader reader)
      : kind_(kind), channel_(std::move(channel)), reader_(std::move(reader)) {
    TakeFrames();
  }

  int Bind(const Ipv4Endpoint& local) override { return BindPort(local.port); }
  int Bind(const Ipv6Endpoint& local) override { return BindPort(local.port); }

  int Local(Ipv4Endpoint* local) override {
    if (localPort_ == 0) return WSAEINVAL;
    *local = Ipv4Endpoint{{}, localPort_};
    return 0;
  }

  // The simulated network is one link: every device is on every interface.
  int RestrictToInterface(std::uint32_t) override { return 0; }

  int Connect(const Ipv4Endpoint& remote, bool nonBlocking) override {
    return ConnectTo({{"k", "connect"}, {"address", AddressText(remote)}, {"port", remote.port}}, nonBlocking);
  }

  int Connect(const Ipv6Endpoint& remote, bool nonBlocking) override {
    return ConnectTo(
        {{"k", "connect"}, {"address", AddressText(remote)}, {"port", remote.port}, {"scopeId", remote.scopeId}},
        nonBlocking);
  }

  int SendTo(std::span<const std::uint8_t> data, const Ipv4Endpoint& remote, int ttl) override {
    if (localPort_ == 0) localPort_ = EphemeralPort();
    const bool sent = Write({{"k", "sendTo"},
                             {"address", AddressText(remote)},
                             {"port", remote.port},
                             {"sourcePort", localPort_},
                             {"ttl", ttl},
                             {"data", BytesToHex(std::vector<std::uint8_t>(data.begin(), data.end()))}});
    return sent ? 0 : WSAENETDOWN;
  }

  int JoinGroup(const std::array<std::uint8_t, 4>& group, const std::array<std::uint8_t, 4>& interfaceAddress) override {
    if (kind_ != SocketKind::Udp || localPort_ == 0) return WSAEINVAL;
    const bool sent = Write({{"k", "join"},
                             {"group", AddressText(Ipv4Endpoint{group, 0})},
                             {"interface", AddressText(Ipv4Endpoint{interfaceAddress, 0})},
                             {"port", localPort_}});
    return sent ? 0 : WSAENETDOWN;
  }

  int ReceiveFrom(std::span<std::uint8_t> buffer, Ipv4Endpoint* from, const ReceiveWait& wait,
                  int* length) override {
    std::uint32_t interfaceIndex = 0;
    return ReceiveWithInterface(buffer, from, wait, length, &interfaceIndex);
  }

  int ReceiveWithInterface(std::span<std::uint8_t> buffer, Ipv4Endpoint* from, const ReceiveWait& wait, int* length,
                           std::uint32_t* interfaceIndex) override {
    if (localPort_ == 0) return WSAEINVAL;
    for (;;) {
      Pump();
      if (!datagrams_.empty()) {
        Datagram datagram = std::move(datagrams_.front());
        datagrams_.pop_front();
        queuedBytes_ -= datagram.data.size();
        const std::size_t n = std::min(buffer.size(), datagram.data.size());
        std::memcpy(buffer.data(), datagram.data.data(), n);
        if (from != nullptr) *from = datagram.from;
        *interfaceIndex = datagram.interfaceIndex;
        *length = static_cast<int>(n);
        return datagram.data.size() > buffer.size() ? WSAEMSGSIZE : 0;
      }
      if (broken_) return WSAECONNRESET;
      if (wait.nonBlocking) return WSAEWOULDBLOCK;
      if (!WaitInput(wait.deadline)) return WSAETIMEDOUT;
    }
  }

  int Send(std::span<const std::uint8_t> data, int* sent) override {
    if (state_ != State::Connected) return WSAENOTCONN;
    if (!Write({{"k", "send"}, {"data", BytesToHex(std::vector<std::uint8_t>(data.begin(), data.end()))}})) {
      return WSAECONNRESET;
    }
    *sent = static_cast<int>(data.size());
    return 0;
  }

  int Receive(std::span<std::uint8_t> buffer, const ReceiveWait& wait, int* length) override {
    if (state_ != State::Connected) return WSAENOTCONN;
    for (;;) {
      Pump();
      if (!stream_.empty()) {
        const std::size_t n = std::min(buffer.size(), stream_.size());
        std::copy(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n), buffer.begin());
        stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
        *length = static_cast<int>(n);
        return 0;
      }
      if (ended_) {
        *length = 0;
        return 0;
      }
      if (broken_) return WSAECONNRESET;
      if (wait.nonBlocking) return WSAEWOULDBLOCK;
      if (!WaitInput(wait.deadline)) return WSAETIMEDOUT;
    }
  }

  int PendingError() override { return pendingError_; }

  unsigned Ready() override {
    Pump();
    if (kind_ == SocketKind::Udp) return kWritable | (!datagrams_.empty() || broken_ ? kReadable : 0u);
    if (state_ == State::Failed) return kFailed;
    if (state_ != State::Connected) return 0;
    unsigned ready = kWritable;
    if (!stream_.empty() || ended_ || broken_) ready |= kReadable;
    if (ended_ || broken_) ready |= kHangup;
    return ready;
  }

  int WaitDescriptor() const override { return channel_.Get(); }
  short WaitEvents(unsigned) const override { return POLLIN; }

 private:
  enum class State { Idle, Connecting, Connected, Failed };

  int BindPort(std::uint16_t port) {
    if (localPort_ != 0) return WSAEINVAL;
    localPort_ = port != 0 ? port : EphemeralPort();
    return 0;
  }

  // The connect frame without its source port.
  int ConnectTo(json frame, bool nonBlocking) {
    if (state_ == State::Connected) return WSAEISCONN;
    if (state_ == State::Connecting) return WSAEALREADY;
    if (localPort_ == 0) localPort_ = EphemeralPort();
    frame["sourcePort"] = localPort_;
    if (!Write(frame)) return WSAENETDOWN;
    state_ = State::Connecting;
    if (nonBlocking) return WSAEWOULDBLOCK;
    while (state_ == State::Connecting && !broken_) {
      if (!WaitInput(std::nullopt)) break;
      Pump();
    }
    return state_ == State::Connected ? 0 : pendingError_ != 0 ? pendingError_ : WSAECONNRESET;
  }

  bool Write(const json& frame) { return !broken_ && hp::WriteFrame(channel_.Get(), frame); }

  // Waits for input on the channel until the deadline; false when it passed.
  bool WaitInput(std::optional<Clock::time_point> deadline) {
    if (broken_ || ended_) return true;
    int timeoutMs = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeoutMs = static_cast<int>(left);
    }
    pollfd p{channel_.Get(), POLLIN, 0};
    const int n = poll(&p, 1, timeoutMs);
    return n != 0 || (n < 0 && errno == EINTR);
  }

  // Reads what the channel holds now and turns whole frames into input.
  void Pump() {
    if (broken_) return;
    char bytes[16384];
    while (stream_.size() < kMaxQueuedStreamBytes) {
      const ssize_t n = recv(channel_.Get(), bytes, sizeof bytes, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        broken_ = true;  // the network went away
        break;
      }
      if (n < 0) break;
      reader_.Append(std::string_view(bytes, static_cast<std::size_t>(n)));
      if (!TakeFrames()) return;
    }
  }

  // Takes the whole frames the reader holds; false once the channel broke.
  bool TakeFrames() {
    json frame;
    for (auto result = reader_.Next(frame); result != hp::FrameReader::Result::NeedMore; result = reader_.Next(frame)) {
      if (result == hp::FrameReader::Result::Bad || !Take(frame)) {
        broken_ = true;
        return false;
      }
    }
    return true;
  }

  // One frame of the network; false when it breaks the protocol.
  bool Take(const json& frame) {
    const std::string kind = frame.value("k", std::string());
    if (kind == "datagram" && kind_ == SocketKind::Udp) {
      const auto data = BytesFromHex(frame.value("data", std::string()));
      Ipv4Endpoint from;
      const std::string address = frame.value("address", std::string());
      const auto port = frame.find("port");
      if (!data || data->size() > 65507 || inet_pton(AF_INET, address.c_str(), from.address.data()) != 1 ||
          port == frame.end() || !port->is_number_unsigned() || port->get<std::uint64_t>() > 0xFFFF) {
        return false;
      }
      from.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
      std::uint32_t interfaceIndex = 0;
      if (const auto index = frame.find("interfaceIndex"); index != frame.end()) {
        if (!index->is_number_unsigned() || index->get<std::uint64_t>() > 0xFFFFFFFFu) return false;
        interfaceIndex = static_cast<std::uint32_t>(index->get<std::uint64_t>());
      }
      if (queuedBytes_ + data->size() > kMaxQueuedDatagramBytes) return true;  // a full buffer drops it
      queuedBytes_ += data->size();
      datagrams_.push_back(Datagram{from, std::move(*data), interfaceIndex});
      return true;
    }
    if (kind == "connected" && kind_ == SocketKind::Tcp && state_ == State::Connecting) {
      const auto error = frame.find("error");
      if (error == frame.end() || !error->is_number_unsigned()) return false;
      pendingError_ = static_cast<int>(std::min<std::uint64_t>(error->get<std::uint64_t>(), 0x7FFFFFFF));
      state_ = pendingError_ == 0 ? State::Connected : State::Failed;
      return true;
    }
    if (kind == "data" && state_ == State::Connected && !ended_) {
      const auto data = BytesFromHex(frame.value("data", std::string()));
      if (!data) return false;
      stream_.insert(stream_.end(), data->begin(), data->end());
      return true;
    }
    if (kind == "end" && state_ == State::Connected) {
      ended_ = true;
      return true;
    }
    return false;
  }

  const SocketKind kind_;
  UniqueFd channel_;
  hp::FrameReader reader_;
  std::uint16_t localPort_ = 0;
  State state_ = State::Idle;
  int pendingError_ = 0;
  bool broken_ = false;
  bool ended_ = false;
  std::deque<Datagram> datagrams_;
  std::size_t queuedBytes_ = 0;
  std::deque<std::uint8_t> stream_;
};

}  // namespace

std::unique_ptr<SocketBackend> OpenSimulatedSocket(SocketKind kind, int* error) {
  *error = 0;
  hp::FrameReader reader;
  UniqueFd channel = OpenChannel(kind, &reader, error);
  if (!channel.IsValid()) return nullptr;
  return std::make_unique<SimulatedSocket>(kind, std::move(channel), std::move(reader));
}

}  // namespace quill::platform::sockets
