// The real back end: host sockets that reach loopback and the test
// namespaces only (sockets.h); IPv6 reaches ::1 only. Every destination
// passes IsReachable first.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/socket_backend.h"
#include "platform/unique_fd.h"

namespace quill::platform::sockets {
namespace {

bool IsLoopback(const Ipv4Endpoint& e) { return e.address[0] == 127; }
bool IsTestNamespaceAddress(const Ipv4Endpoint& e) { return e.address[0] == 10 && e.address[1] == 77; }
bool IsGroupOrBroadcast(const Ipv4Endpoint& e) {
  return (e.address[0] & 0xF0) == 0xE0 || e.address == std::array<std::uint8_t, 4>{255, 255, 255, 255};
}
bool IsAny(const Ipv4Endpoint& e) { return e.address == std::array<std::uint8_t, 4>{}; }

// A thread inside a namespace a test made sees another network namespace
// than the machine's first process. Where the first process's namespace
// cannot be looked at (a container without ptrace rights), the thread's
// namespace must be one of those `ip netns add` named in /run/netns.
bool InOtherNetworkNamespace() {
  struct stat own {}, machine {};
  if (stat("/proc/thread-self/ns/net", &own) != 0) return false;
  if (stat("/proc/1/ns/net", &machine) == 0) return own.st_ino != machine.st_ino || own.st_dev != machine.st_dev;
  DIR* named = opendir("/run/netns");
  if (named == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(named)) {
    struct stat test {};
    const std::string path = std::string("/run/netns/") + entry->d_name;
    if (entry->d_name[0] != '.' && stat(path.c_str(), &test) == 0 && test.st_ino == own.st_ino &&
        test.st_dev == own.st_dev) {
      found = true;
      break;
    }
  }
  closedir(named);
  return found;
}

// Group and broadcast datagrams leave only inside a test's namespace, where
// no link reaches the machine's interfaces.
bool IsReachable(const Ipv4Endpoint& e) {
  if (IsLoopback(e) || IsTestNamespaceAddress(e)) return true;
  return IsGroupOrBroadcast(e) && InOtherNetworkNamespace();
}

bool IsIpv6Loopback(const std::array<std::uint8_t, 16>& a) {
  return a == std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

sockaddr_in6 ToSockaddr(const Ipv6Endpoint& e) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  std::memcpy(&a.sin6_addr, e.address.data(), 16);
  a.sin6_port = htons(e.port);
  a.sin6_scope_id = e.scopeId;
  return a;
}

sockaddr_in ToSockaddr(const Ipv4Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, e.address.data(), 4);
  a.sin_port = htons(e.port);
  return a;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& a) {
  Ipv4Endpoint e;
  std::memcpy(e.address.data(), &a.sin_addr, 4);
  e.port = ntohs(a.sin_port);
  return e;
}

// Linux blocks or times out by the descriptor's own flag; the Winsock
// options decide here, so the descriptor stays non-blocking and waits are
// poll(2) up to the deadline.
int WaitReadable(int fd, const ReceiveWait& wait) {
  if (wait.nonBlocking) return 0;
  for (;;) {
    int timeoutMs = -1;
    if (wait.deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*wait.deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return WSAETIMEDOUT;
      timeoutMs = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, timeoutMs);
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return WsaErrorOfErrno(errno);
  }
}

class RealSocket final : public SocketBackend {
 public:
  RealSocket(SocketKind kind, UniqueFd fd) : kind_(kind), fd_(std::move(fd)) {}

  int Bind(const Ipv4Endpoint& local) override {
    if (!IsAny(local) && !IsLoopback(local) && !IsTestNamespaceAddress(local)) return WSAEACCES;
    return BindTo(ToSockaddr(local));
  }

  int Bind(const Ipv6Endpoint& local) override {
    if (local.address != std::array<std::uint8_t, 16>{} && !IsIpv6Loopback(local.address)) return WSAEACCES;
    return BindTo(ToSockaddr(local));
  }

  int Local(Ipv4Endpoint* local) override {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0) return WsaErrorOfErrno(errno);
    if (!bound_ && a.sin_port == 0) return WSAEINVAL;
    *local = FromSockaddr(a);
    return 0;
  }

  int RestrictToInterface(std::uint32_t interfaceIndex) override {
    const int index = static_cast<int>(interfaceIndex);
    if (setsockopt(fd_.Get(), SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) != 0) return WsaErrorOfErrno(errno);
    return 0;
  }

  int Connect(const Ipv4Endpoint& remote, bool nonBlocking) override {
    if (!IsReachable(remote) || IsGroupOrBroadcast(remote)) return DeniedDestination();
    return ConnectTo(ToSockaddr(remote), nonBlocking);
  }

  int Connect(const Ipv6Endpoint& remote, bool nonBlocking) override {
    if (!IsIpv6Loopback(remote.address)) return DeniedDestination();
    return ConnectTo(ToSockaddr(remote), nonBlocking);
  }

  int SendTo(std::span<const std::uint8_t> data, const Ipv4Endpoint& remote, int ttl) override {
    if (!IsReachable(remote)) return WSAEACCES;
    if (IsGroupOrBroadcast(remote)) {
      const int value = ttl;
      setsockopt(fd_.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value);
      const int on = 1;
      setsockopt(fd_.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    const sockaddr_in a = ToSockaddr(remote);
    if (sendto(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a) <
        0) {
      return WsaErrorOfErrno(errno);
    }
    bound_ = true;
    return 0;
  }

  int JoinGroup(const std::array<std::uint8_t, 4>& group, const std::array<std::uint8_t, 4>& interfaceAddress) override {
    if (kind_ != SocketKind::Udp || !bound_) return WSAEINVAL;
    // A join makes the kernel announce the membership: like a group send,
    // only inside a test's namespace.
    if (!InOtherNetworkNamespace()) return WSAEACCES;
    ip_mreq request{};
    std::memcpy(&request.imr_multiaddr, group.data(), 4);
    std::memcpy(&request.imr_interface, interfaceAddress.data(), 4);
    if (setsockopt(fd_.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
      return WsaErrorOfErrno(errno);
    }
    return 0;
  }

  int ReceiveFrom(std::span<std::uint8_t> buffer, Ipv4Endpoint* from, const ReceiveWait& wait,
                  int* length) override {
    if (!bound_) return WSAEINVAL;
    for (;;) {
      if (const int error = WaitReadable(fd_.Get(), wait); error != 0) return error;
      sockaddr_in a{};
      socklen_t size = sizeof a;
      const ssize_t n =
          recvfrom(fd_.Get(), buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &size);
      if (n < 0 && errno == EAGAIN && !wait.nonBlocking) continue;
      if (n < 0) return WsaErrorOfErrno(errno);
      if (from != nullptr) *from = FromSockaddr(a);
      *length = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size()));
      return static_cast<std::size_t>(n) > buffer.size() ? WSAEMSGSIZE : 0;
    }
  }

  int Send(std::span<const std::uint8_t> data, int* sent) override {
    if (state_ != State::Connected) return WSAENOTCONN;
    const ssize_t n = send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) return WsaErrorOfErrno(errno);
    *sent = static_cast<int>(n);
    return 0;
  }

  int Receive(std::span<std::uint8_t> buffer, const ReceiveWait& wait, int* length) override {
    if (state_ != State::Connected) return WSAENOTCONN;
    for (;;) {
      if (const int error = WaitReadable(fd_.Get(), wait); error != 0) return error;
      const ssize_t n = recv(fd_.Get(), buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EAGAIN && !wait.nonBlocking) continue;
      if (n < 0) return WsaErrorOfErrno(errno);
      *length = static_cast<int>(n);
      return 0;
    }
  }

  int PendingError() override { return pendingError_; }

  unsigned Ready() override {
    pollfd p{fd_.Get(), POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 0) < 0) p.revents = 0;
    if (state_ == State::Connecting && (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
      Finish(error == 0 ? 0 : error == ECONNREFUSED ? WSAECONNREFUSED : WsaErrorOfErrno(error));
    }
    unsigned ready = 0;
    if (kind_ == SocketKind::Udp) {
      ready |= kWritable;
      if ((p.revents & POLLIN) != 0) ready |= kReadable;
      return ready;
    }
    if (state_ == State::Failed) return kFailed;
    if (state_ != State::Connected) return 0;
    if ((p.revents & POLLOUT) != 0) ready |= kWritable;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) ready |= kReadable;
    if ((p.revents & POLLHUP) != 0) ready |= kHangup;
    return ready;
  }

  int WaitDescriptor() const override { return fd_.Get(); }
  short WaitEvents(unsigned interest) const override {
    short events = POLLIN;
    // A failure can only come while connecting; asking a connected socket
    // for POLLOUT on a read wait would wake the wait at once, again and again.
    if ((interest & kWritable) != 0 || state_ == State::Connecting) events |= POLLOUT;
    return events;
  }

 private:
  enum class State { Idle, Connecting, Connected, Failed };

  int BindTo(const auto& address) {
    if (bound_) return WSAEINVAL;
    if (bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return WsaErrorOfErrno(errno);
    }
    bound_ = true;
    return 0;
  }

  // A destination outside what the back end reaches, after the errors a
  // second connect gets first.
  int DeniedDestination() const {
    if (state_ == State::Connected) return WSAEISCONN;
    if (state_ == State::Connecting) return WSAEALREADY;
    return WSAEACCES;
  }

  int ConnectTo(const auto& address, bool nonBlocking) {
    if (state_ == State::Connected) return WSAEISCONN;
    if (state_ == State::Connecting) return WSAEALREADY;
    int result = connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = result == 0 ? 0 : errno;
    if (error == 0) {
      state_ = State::Connected;
      return 0;
    }
    if (error != EINPROGRESS && error != ECONNREFUSED) return WsaErrorOfErrno(error);
    // Windows reports even a refusal of a non-blocking connect later.
    state_ = State::Connecting;
    if (error == ECONNREFUSED) Finish(WSAECONNREFUSED);
    if (nonBlocking) return WSAEWOULDBLOCK;
    pollfd p{fd_.Get(), POLLOUT, 0};
    while (state_ == State::Connecting) {
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return WsaErrorOfErrno(errno);
      Ready();
    }
    return pendingError_;
  }

  void Finish(int error) {
    pendingError_ = error;
    state_ = error == 0 ? State::Connected : State::Failed;
  }

  const SocketKind kind_;
  UniqueFd fd_;
  bool bound_ = false;
  State state_ = State::Idle;
  int pendingError_ = 0;
};

}  // namespace

std::unique_ptr<SocketBackend> OpenRealSocket(SocketKind kind, SocketFamily family, int* error) {
  const int type = (kind == SocketKind::Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
  UniqueFd fd(socket(family == SocketFamily::Ipv4 ? AF_INET : AF_INET6, type, 0));
  if (!fd.IsValid()) {
    *error = errno == EMFILE || errno == ENFILE ? WSAEMFILE : WsaErrorOfErrno(errno);
    return nullptr;
  }
  return std::make_unique<RealSocket>(kind, std::move(fd));
}

int WsaErrorOfErrno(int error) {
  switch (error) {
    case EINTR: return WSAEINTR;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: case EHOSTUNREACH: return WSAENETUNREACH;
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    default: return WSAEINVAL;
  }
}

}  // namespace quill::platform::sockets
