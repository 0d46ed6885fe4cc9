#include "platform/sockets.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fault_injection.h"
#include "platform/socket_backend.h"

namespace quill::platform {
namespace {

using sockets::SocketBackend;
using sockets::SocketFamily;
using sockets::SocketKind;
using Clock = std::chrono::steady_clock;

thread_local int tLastError = 0;
constexpr int kDefaultUnicastTtl = 128;

int Fail(int error) {
  tLastError = error;
  return kSocketError;
}

// One open socket: the options Winsock keeps above the back end.
struct Socket {
  SocketKind kind;
  SocketFamily family;
  std::unique_ptr<SocketBackend> backend;
  bool nonBlocking = false;
  std::uint32_t receiveTimeoutMs = 0;  // 0: no limit
  int multicastTtl = 1;
  bool reuseAddress = false;
  bool packetInfo = false;

  // FIXME: receive timeouts run on the host's steady clock, also in a
  // process on a manual machine clock (sync.h's waits follow that clock).
  sockets::ReceiveWait Wait() const {
    sockets::ReceiveWait wait;
    wait.nonBlocking = nonBlocking;
    if (receiveTimeoutMs != 0) wait.deadline = Clock::now() + std::chrono::milliseconds(receiveTimeoutMs);
    return wait;
  }
};

class SocketTable {
 public:
  static SocketTable& Instance() {
    static SocketTable table;
    return table;
  }

  SocketHandle Add(std::shared_ptr<Socket> socket) {
    std::lock_guard lock(mutex_);
    if (sockets_.size() >= kMaxOpenSockets) return kInvalidSocket;
    const SocketHandle handle = next_;
    next_ += 4;
    sockets_.emplace(handle, std::move(socket));
    return handle;
  }
  std::shared_ptr<Socket> Find(SocketHandle handle) const {
    std::lock_guard lock(mutex_);
    const auto found = sockets_.find(handle);
    return found == sockets_.end() ? nullptr : found->second;
  }
  bool Remove(SocketHandle handle) {
    std::shared_ptr<Socket> removed;  // its back end closes outside the lock
    std::lock_guard lock(mutex_);
    const auto found = sockets_.find(handle);
    if (found == sockets_.end()) return false;
    removed = std::move(found->second);
    sockets_.erase(found);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<SocketHandle, std::shared_ptr<Socket>> sockets_;  // guarded by mutex_
  SocketHandle next_ = 0x100;                                // guarded by mutex_
};

std::atomic<bool> gStarted{false};

// The socket of a call, or null with the call's error set.
std::shared_ptr<Socket> Lookup(SocketHandle handle) {
  if (!gStarted.load()) {
    tLastError = WSANOTINITIALISED;
    return nullptr;
  }
  auto socket = SocketTable::Instance().Find(handle);
  if (!socket) tLastError = WSAENOTSOCK;
  return socket;
}

int Result(int error, int value = 0) { return error == 0 ? value : Fail(error); }

// The socket of a bind or connect whose endpoint is of `family`; null with
// WSAEAFNOSUPPORT for a socket of the other family.
std::shared_ptr<Socket> LookupOfFamily(SocketHandle handle, SocketFamily family) {
  auto socket = Lookup(handle);
  if (socket && socket->family != family) {
    tLastError = WSAEAFNOSUPPORT;
    return nullptr;
  }
  return socket;
}

int BindChecked(SocketHandle handle, SocketFamily family, const auto& local) {
  const auto socket = LookupOfFamily(handle, family);
  if (!socket) return kSocketError;
  const std::string text = std::to_string(local.port);
  if (const Win32Error fault = InjectedFault(socket_fault::kBind, std::u16string(text.begin(), text.end()));
      fault != ERROR_SUCCESS) {
    return Fail(static_cast<int>(fault));
  }
  return Result(socket->backend->Bind(local));
}

int ConnectChecked(SocketHandle handle, SocketFamily family, const auto& remote) {
  const auto socket = LookupOfFamily(handle, family);
  if (!socket) return kSocketError;
  if (socket->kind != SocketKind::Tcp) return Fail(WSAEINVAL);
  return Result(socket->backend->Connect(remote, socket->nonBlocking));
}

// The interface index of IP_UNICAST_IF (network order) or IPV6_UNICAST_IF
// (host order) on a socket of that family.
int RestrictToInterface(Socket& socket, SocketFamily family, std::uint32_t index) {
  if (socket.family != family) return Fail(WSAEINVAL);
  return Result(socket.backend->RestrictToInterface(index), 0);
}

std::uint32_t ReadDword(const void* value, int length) {
  std::uint32_t v = 0;
  if (length == 1) return *static_cast<const std::uint8_t*>(value);
  std::memcpy(&v, value, sizeof v);
  return v;
}

// The ready entries of one select or poll round, asked without blocking.
struct Interest {
  std::shared_ptr<Socket> socket;
  unsigned wanted = 0;  // ReadyBits the caller asks about
  unsigned ready = 0;
};

// Waits until one interest is ready or the deadline passes; the ready bits
// are left in each interest. Back ends turn arriving input into readiness
// in Ready(), so every round asks them again after poll(2) wakes.
int WaitForInterests(std::vector<Interest>& interests, std::optional<Clock::time_point> deadline) {
  std::vector<pollfd> fds(interests.size());
  for (;;) {
    int count = 0;
    for (Interest& interest : interests) {
      interest.ready = interest.socket->backend->Ready() & interest.wanted;
      if (interest.ready != 0) ++count;
    }
    if (count != 0) return count;
    int timeoutMs = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return 0;
      timeoutMs = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    for (std::size_t i = 0; i < interests.size(); ++i) {
      fds[i] = pollfd{interests[i].socket->backend->WaitDescriptor(),
                      interests[i].socket->backend->WaitEvents(interests[i].wanted), 0};
    }
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return Fail(WSAEINVAL);
  }
}

std::optional<Clock::time_point> DeadlineAfter(long long milliseconds) {
  if (milliseconds < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

std::string_view SocketErrorText(int error) {
  switch (error) {
#define QUILL_WSA_TEXT(name, value, text) \
  case value:                             \
    return text;
    QUILL_WSA_ERRORS(QUILL_WSA_TEXT)
#undef QUILL_WSA_TEXT
  }
  return {};
}

int EnsureWinsockStarted() {
  // Nothing on this side can fail to start; the flag only makes calls
  // before the start fail as they do on Windows.
  gStarted.store(true);
  return 0;
}

int LastSocketError() { return tLastError; }

SocketHandle OpenSocket(int family, int type, int protocol) {
  if (!gStarted.load()) return (Fail(WSANOTINITIALISED), kInvalidSocket);
  if (family != kAfInet && family != kAfInet6) return (Fail(WSAEAFNOSUPPORT), kInvalidSocket);
  SocketKind kind;
  if (type == kSockDgram && (protocol == 0 || protocol == kIpprotoUdp)) {
    kind = SocketKind::Udp;
  } else if (type == kSockStream && (protocol == 0 || protocol == kIpprotoTcp)) {
    kind = SocketKind::Tcp;
  } else {
    return (Fail(WSAEPROTONOSUPPORT), kInvalidSocket);
  }
  if (family == kAfInet6 && kind != SocketKind::Tcp) return (Fail(WSAEAFNOSUPPORT), kInvalidSocket);
  const SocketFamily socketFamily = family == kAfInet ? SocketFamily::Ipv4 : SocketFamily::Ipv6;
  int error = 0;
  auto backend = sockets::OpenSimulatedSocket(kind, &error);
  if (!backend && error == 0) backend = sockets::OpenRealSocket(kind, socketFamily, &error);
  if (!backend) return (Fail(error), kInvalidSocket);
  auto socket = std::make_shared<Socket>(Socket{kind, socketFamily, std::move(backend)});
  const SocketHandle handle = SocketTable::Instance().Add(std::move(socket));
  if (handle == kInvalidSocket) Fail(WSAEMFILE);
  return handle;
}

int CloseSocket(SocketHandle handle) {
  if (!gStarted.load()) return Fail(WSANOTINITIALISED);
  return SocketTable::Instance().Remove(handle) ? 0 : Fail(WSAENOTSOCK);
}

int SetNonBlocking(SocketHandle handle, bool nonBlocking) {
  const auto socket = Lookup(handle);
  if (!socket) return kSocketError;
  socket->nonBlocking = nonBlocking;
  return 0;
}

int BindSocket(SocketHandle handle, const Ipv4Endpoint& local) {
  return BindChecked(handle, SocketFamily::Ipv4, local);
}

int BindSocketIpv6(SocketHandle handle, const Ipv6Endpoint& local) {
  return BindChecked(handle, SocketFamily::Ipv6, local);
}

int LocalEndpoint(SocketHandle handle, Ipv4Endpoint* local) {
  const auto socket = Lookup(handle);
  if (!socket) return kSocketError;
  if (local == nullptr || socket->family != SocketFamily::Ipv4) return Fail(WSAEFAULT);
  return Result(socket->backend->Local(local));
}

int ConnectSocket(SocketHandle handle, const Ipv4Endpoint& remote) {
  return ConnectChecked(handle, SocketFamily::Ipv4, remote);
}

int ConnectSocketIpv6(SocketHandle handle, const Ipv6Endpoint& remote) {
  return ConnectChecked(handle, SocketFamily::Ipv6, remote);
}

int SendTo(SocketHandle handle, std::span<const std::uint8_t> data, const Ipv4Endpoint& remote) {
  const auto socket = Lookup(handle);
  if (!socket) return kSocketError;
  if (socket->kind != SocketKind::Udp) return Fail(WSAEINVAL);
  if (data.size() > 65507) return Fail(WSAEMSGSIZE);
  // A group datagram leaves with IP_MULTICAST_TTL, any other with the
  // system's default TTL.
  const int ttl = (remote.address[0] & 0xF0) == 0xE0 ? socket->multicastTtl : kDefaultUnicastTtl;
  return Result(socket->backend->SendTo(data, remote, ttl), static_cast<int>(data.size()));
}

int ReceiveFrom(SocketHandle handle, std::span<std::uint8_t> buffer, Ipv4Endpoint* from) {
  const auto socket = Lookup(handle);
  if (!socket) return kSocketError;
  if (socket->kind != SocketKind::Udp) return Fail(WSAEINVAL);
  int length = 0;
  const int error = socket->backend->ReceiveFrom(buffer, from, socket->Wait(), &length);
  return Result(error, length);
}

namespace {

int ReceiveMessage(SocketHandle handle, WsaMessage* message) {
  const auto socket = Lookup(handle);
  if (!socket) return kSocketError;
  if (message == nullptr) return Fail(WSAEFAULT);
  int length = 0;
  std::uint32_t interfaceIndex = 0;
  const int error =
      socket->backend->ReceiveWithInterface(message->buffer, message->from, socket->Wait(), &length, &interfaceIndex);
  message->controlLength = 0;
  if ((error == 0 || error == WSAEMSGSIZE) && socket->packetInfo && message->control.size() >= kPktInfoMessageSize) {
    std::uint8_t* out = message->control.data();
    std::memset(out, 0, kPktInfoMessageSize);
    const std::uint64_t size = kPktInfoMessageSize;
    const std::int32_t level = kIpprotoIp;
    const std::int32_t type = kIpPktInfo;
    std::memcpy(out, &size, 8);
    std::memcpy(out + 8, &level, 4);
    std::memcpy(out + 12, &type, 4);
    std::memcpy(out + 20, &interfaceIndex, 4);
    message->controlLength = static_cast<std::uint32_t>(kPktInfoMessageSize);
  }
  return Result(error, length);
}

}  // namespace

int GetExtensionFunction(SocketHandle handle, std::string_view extension, ReceiveMessageFunction* function) {
  const auto socket = Lookup(handle);
  if (!socket) return kSocketError;
  if (function == nullptr) return Fail(WSAEFAULT);
  if (extension != "WSARecvMsg") return Fail(WSAEOPNOTSUPP);
  if (socket->kind != SocketKind::Udp) return Fail(WSAEINVAL);
  if (const Win32Error fault = InjectedFault(socket_fault::kExtensionFunction, u""); fault != ERROR_SUCCESS) {
    return Fail(static_cast<int>(fault));
  }
  *function = &ReceiveMessage;
  return 0;
}

int Send(SocketHandle handle, std::span<const std::uint8_t> data) {
  const auto socket = Lookup(handle);
  if (!socket) return kSocketError;
  if (socket->kind != SocketKind::Tcp) return Fail(WSAENOTCONN);
  int sent = 0;
  const int error = socket->backend->Send(data, &sent);
  return Result(error, sent);
}

int Receive(SocketHandle handle, std::span<std::uint8_t> buffer) {
  const auto socket = Lookup(handle);
  if (!socket) return kSocketError;
  if (socket->kind != SocketKind::Tcp) return Fail(WSAENOTCONN);
  int length = 0;
  const int error = socket->backend->Receive(buffer, socket->Wait(), &length);
  return Result(error, length);
}

int SetSocketOption(SocketHandle handle, int level, int name, const void* value, int length) {
  const auto socket = Lookup(handle);
  if (!socket) return kSocketError;
  if (value == nullptr) return Fail(WSAEFAULT);
  if (level == kSolSocket && name == kSoRcvTimeo) {
    if (length < 4) return Fail(WSAEFAULT);
    socket->receiveTimeoutMs = ReadDword(value, 4);
    return 0;
  }
  if (level == kSolSocket && name == kSoReuseAddr) {
    if (length < 4) return Fail(WSAEFAULT);
    socket->reuseAddress = ReadDword(value, 4) != 0;
    return 0;
  }
  if (level == kIpprotoIp && name == kIpPktInfo) {
    if (length < 4) return Fail(WSAEFAULT);
    socket->packetInfo = ReadDword(value, 4) != 0;
    return 0;
  }
  if (level == kIpprotoIp && name == kIpAddMembership) {
    if (length < static_cast<int>(sizeof(IpMreq))) return Fail(WSAEFAULT);
    if (socket->kind != SocketKind::Udp) return Fail(WSAEINVAL);
    IpMreq request;
    std::memcpy(&request, value, sizeof request);
    if ((request.group[0] & 0xF0) != 0xE0) return Fail(WSAEINVAL);
    const int error = socket->backend->JoinGroup(request.group, request.interfaceAddress);
    return error == 0 ? 0 : Fail(error);
  }
  if (level == kIpprotoIp && name == kIpMulticastTtl) {
    if (length != 1 && length < 4) return Fail(WSAEFAULT);
    const std::uint32_t ttl = ReadDword(value, length == 1 ? 1 : 4);
    if (ttl > 255) return Fail(WSAEINVAL);
    socket->multicastTtl = static_cast<int>(ttl);
    return 0;
  }
  if (level == kIpprotoIp && name == kIpUnicastIf) {
    if (length < 4) return Fail(WSAEFAULT);
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    const std::uint32_t index = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | bytes[3];
    return RestrictToInterface(*socket, SocketFamily::Ipv4, index);
  }
  if (level == kIpprotoIpv6 && name == kIpv6UnicastIf) {
    if (length < 4) return Fail(WSAEFAULT);
    return RestrictToInterface(*socket, SocketFamily::Ipv6, ReadDword(value, 4));
  }
  return Fail(WSAEINVAL);
}

int GetSocketOption(SocketHandle handle, int level, int name, void* value, int* length) {
  const auto socket = Lookup(handle);
  if (!socket) return kSocketError;
  if (value == nullptr || length == nullptr) return Fail(WSAEFAULT);
  std::uint32_t v = 0;
  if (level == kSolSocket && name == kSoError) {
    socket->backend->Ready();  // a connect that ended since the last call
    v = static_cast<std::uint32_t>(socket->backend->PendingError());
  } else if (level == kSolSocket && name == kSoRcvTimeo) {
    v = socket->receiveTimeoutMs;
  } else if (level == kIpprotoIp && name == kIpMulticastTtl) {
    v = static_cast<std::uint32_t>(socket->multicastTtl);
  } else if (level == kSolSocket && name == kSoReuseAddr) {
    v = socket->reuseAddress ? 1 : 0;
  } else if (level == kIpprotoIp && name == kIpPktInfo) {
    v = socket->packetInfo ? 1 : 0;
  } else {
    return Fail(WSAEINVAL);
  }
  if (*length < 4) return Fail(WSAEFAULT);
  std::memcpy(value, &v, sizeof v);
  *length = 4;
  return 0;
}

void SocketSet::Add(SocketHandle socket) {
  if (sockets_.size() < kFdSetSize && !Contains(socket)) sockets_.push_back(socket);
}

bool SocketSet::Contains(SocketHandle socket) const {
  return std::find(sockets_.begin(), sockets_.end(), socket) != sockets_.end();
}

int SelectSockets(SocketSet* read, SocketSet* write, SocketSet* except, const SocketTimeValue* timeout) {
  if (!gStarted.load()) return Fail(WSANOTINITIALISED);
  std::vector<Interest> interests;
  struct Entry {
    SocketSet* set;
    SocketHandle handle;
    std::size_t interest;
  };
  std::vector<Entry> entries;
  const auto add = [&](SocketSet* set, unsigned wanted) {
    if (set == nullptr) return true;
    for (SocketHandle handle : set->Sockets()) {
      auto socket = SocketTable::Instance().Find(handle);
      if (!socket) return false;
      entries.push_back({set, handle, interests.size()});
      interests.push_back({std::move(socket), wanted, 0});
    }
    return true;
  };
  if (!add(read, sockets::kReadable | sockets::kHangup) || !add(write, sockets::kWritable) ||
      !add(except, sockets::kFailed)) {
    return Fail(WSAENOTSOCK);
  }
  if (interests.empty()) return Fail(WSAEINVAL);
  std::optional<Clock::time_point> deadline;
  if (timeout != nullptr) {
    if (timeout->seconds < 0 || timeout->microseconds < 0) return Fail(WSAEINVAL);
    deadline = Clock::now() + std::chrono::seconds(timeout->seconds) + std::chrono::microseconds(timeout->microseconds);
  }
  const int count = WaitForInterests(interests, deadline);
  if (count < 0) return count;
  std::map<SocketSet*, std::vector<SocketHandle>> ready{{read, {}}, {write, {}}, {except, {}}};
  for (const Entry& entry : entries) {
    if (interests[entry.interest].ready != 0) ready[entry.set].push_back(entry.handle);
  }
  for (auto& [set, handles] : ready) {
    if (set != nullptr) set->Keep(handles);
  }
  return count;
}

int PollSockets(std::span<SocketPollEntry> entries, int timeoutMs) {
  if (!gStarted.load()) return Fail(WSANOTINITIALISED);
  if (entries.empty()) return Fail(WSAEINVAL);
  std::vector<Interest> interests;
  std::vector<std::size_t> entryOf;
  int invalid = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SocketPollEntry& entry = entries[i];
    entry.revents = 0;
    if ((entry.events & ~(kPollIn | kPollOut)) != 0) return Fail(WSAEINVAL);
    auto socket = SocketTable::Instance().Find(entry.socket);
    if (!socket) {
      entry.revents = kPollNval;
      ++invalid;
      continue;
    }
    unsigned wanted = sockets::kFailed | sockets::kHangup;
    if ((entry.events & kPollIn) != 0) wanted |= sockets::kReadable;
    if ((entry.events & kPollOut) != 0) wanted |= sockets::kWritable;
    entryOf.push_back(i);
    interests.push_back({std::move(socket), wanted, 0});
  }
  int count = 0;
  if (!interests.empty()) {
    count = WaitForInterests(interests, invalid != 0 ? DeadlineAfter(0) : DeadlineAfter(timeoutMs));
    if (count < 0) return count;
  }
  for (std::size_t k = 0; k < interests.size(); ++k) {
    const unsigned ready = interests[k].ready;
    short revents = 0;
    if ((ready & sockets::kReadable) != 0) revents |= static_cast<short>(entries[entryOf[k]].events & kPollIn);
    if ((ready & sockets::kWritable) != 0) revents |= kPollOut;
    if ((ready & sockets::kFailed) != 0) revents |= kPollErr | kPollHup;
    if ((ready & sockets::kHangup) != 0) revents |= kPollHup;
    entries[entryOf[k]].revents = revents;
  }
  return count + invalid;
}

}  // namespace quill::platform
