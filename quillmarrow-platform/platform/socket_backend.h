// One open socket of platform/sockets.h as a back end holds it. Internal to
// the sockets facility: sockets.cc keeps the handle table, the options and
// the waiting; a back end moves the bytes. Every call returns 0 or a
// Winsock error number and never blocks past what its arguments allow.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <array>
#include <optional>
#include <span>

#include "platform/sockets.h"

namespace quill::platform::sockets {

// What a socket is ready for now.
enum ReadyBits : unsigned {
  kReadable = 1,  // a datagram, stream data, the stream's end or an error waits
  kWritable = 2,  // UDP, or a TCP socket whose connect finished
  kFailed = 4,    // a connect that failed (SO_ERROR says why)
  kHangup = 8,    // the stream ended
};

enum class SocketKind { Udp, Tcp };
enum class SocketFamily { Ipv4, Ipv6 };  // Ipv6 is TCP only

// How long a receive may wait: not at all, or until a deadline (none: no
// limit).
struct ReceiveWait {
  bool nonBlocking = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

class SocketBackend {
 public:
  virtual ~SocketBackend() = default;

  // sockets.cc calls the Ipv4 or the Ipv6 forms by the socket's family.
  virtual int Bind(const Ipv4Endpoint& local) = 0;
  virtual int Bind(const Ipv6Endpoint& local) = 0;
  virtual int Local(Ipv4Endpoint* local) = 0;
  // 0 when connected at once, WSAEWOULDBLOCK while pending (non-blocking),
  // else the error.
  virtual int Connect(const Ipv4Endpoint& remote, bool nonBlocking) = 0;
  virtual int Connect(const Ipv6Endpoint& remote, bool nonBlocking) = 0;
  virtual int SendTo(std::span<const std::uint8_t> data, const Ipv4Endpoint& remote, int ttl) = 0;
  // *length: the bytes stored; WSAEMSGSIZE for a datagram cut to the buffer.
  virtual int ReceiveFrom(std::span<std::uint8_t> buffer, Ipv4Endpoint* from, const ReceiveWait& wait,
                          int* length) = 0;
  virtual int Send(std::span<const std::uint8_t> data, int* sent) = 0;
  virtual int Receive(std::span<std::uint8_t> buffer, const ReceiveWait& wait, int* length) = 0;
  // IP_ADD_MEMBERSHIP of a bound UDP socket.
  virtual int JoinGroup(const std::array<std::uint8_t, 4>& group, const std::array<std::uint8_t, 4>& interfaceAddress) = 0;
  // A receive that also tells the datagram's arrival interface (0 when the
  // back end does not know it).
  virtual int ReceiveWithInterface(std::span<std::uint8_t> buffer, Ipv4Endpoint* from, const ReceiveWait& wait,
                                   int* length, std::uint32_t* interfaceIndex) {
    *interfaceIndex = 0;
    return ReceiveFrom(buffer, from, wait, length);
  }
  // SO_ERROR: the pending error of a failed connect, else 0.
  virtual int PendingError() = 0;
  // IP_UNICAST_IF and IPV6_UNICAST_IF: traffic leaves only through the
  // interface.
  virtual int RestrictToInterface(std::uint32_t interfaceIndex) = 0;

  // Ready bits now, without blocking.
  virtual unsigned Ready() = 0;
  // The descriptor and poll(2) events that a change of Ready() waits on.
  virtual int WaitDescriptor() const = 0;
  virtual short WaitEvents(unsigned interest) const = 0;
};

// The real back end (real_socket.cc). Null with the error in *error.
std::unique_ptr<SocketBackend> OpenRealSocket(SocketKind kind, SocketFamily family, int* error);
// The simulated back end (simulated_socket.cc): the installed network or
// quillhost's; null with the error when neither is there (*error 0) or it
// could not be reached.
std::unique_ptr<SocketBackend> OpenSimulatedSocket(SocketKind kind, int* error);

// A Linux errno as the Winsock error Windows gives in its place.
int WsaErrorOfErrno(int error);

}  // namespace quill::platform::sockets
