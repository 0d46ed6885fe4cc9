// Windows Sockets as the discovery probes use it: UDP and TCP over IPv4,
// TCP over IPv6 (bind and connect with a scope id), bind, non-blocking
// connect, sendto/recvfrom, send/recv, select and
// WSAPoll, SO_RCVTIMEO, IP_MULTICAST_TTL and SO_ERROR, with Winsock's error
// numbers (socket_codes.h) in LastSocketError().
//
// Two back ends; OpenSocket picks one for the socket's life:
//  - simulated: the machine's local network. In-process through the
//    network a test installed (ScopedLocalNetwork, local_network.h); in a
//    process of the machine (QUILL_HOST_SOCKET set) through quillhost, one
//    connection per socket (host_protocol.md, "Sockets").
//  - real: host sockets, when neither is there. They reach only loopback
//    (127.0.0.0/8) and the test namespaces (10.77.0.0/16); group and
//    broadcast destinations only from a thread inside a network namespace
//    other than the machine's (one `ip netns add` named under /run/netns
//    where the first process's cannot be read). Any other destination
//    fails with WSAEACCES.
//
// Windows' behaviour kept where Linux differs: a non-blocking connect that
// cannot finish at once fails with WSAEWOULDBLOCK (a refusal included); a
// refused connect shows in select's except set, never the write set, and
// SO_ERROR then reads WSAECONNREFUSED; a receive that times out fails with
// WSAETIMEDOUT; a datagram larger than the buffer fills it and fails with
// WSAEMSGSIZE (the rest of it is lost).
//
// A handle is used by one thread at a time; different handles from any
// threads. Every call but EnsureWinsockStarted fails with
// WSANOTINITIALISED until it succeeded once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/socket_codes.h"

namespace quill::platform {

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};
inline constexpr int kSocketError = -1;

// An IPv4 address (network order bytes) and a port in host order.
struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
  bool operator==(const Ipv4Endpoint&) const = default;
};

// An IPv6 address (network order bytes), a port in host order and the
// scope id (sin6_scope_id: the interface of a link-local address, else 0).
struct Ipv6Endpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  std::uint32_t scopeId = 0;
  bool operator==(const Ipv6Endpoint&) const = default;
};

// WSAStartup(2.2) once per process; 0, or the error that stays for every
// later call. Any thread.
int EnsureWinsockStarted();

// The calling thread's last error of these calls (WSAGetLastError).
int LastSocketError();

// socket(): kAfInet with kSockDgram/kIpprotoUdp or kSockStream/kIpprotoTcp,
// kAfInet6 with kSockStream/kIpprotoTcp (protocol 0 picks the type's).
// kInvalidSocket with WSAEAFNOSUPPORT (an IPv6 UDP socket too),
// WSAEPROTONOSUPPORT, or WSAEMFILE past kMaxOpenSockets.
SocketHandle OpenSocket(int family, int type, int protocol);
inline constexpr std::size_t kMaxOpenSockets = 4096;
// closesocket(): 0, or kSocketError with WSAENOTSOCK.
int CloseSocket(SocketHandle socket);

// ioctlsocket(FIONBIO).
int SetNonBlocking(SocketHandle socket, bool nonBlocking);
// bind(); port 0 takes a free one. WSAEINVAL when bound already,
// WSAEAFNOSUPPORT for an endpoint of the other family than the socket's
// (the Ipv6 form takes a sockaddr_in6).
int BindSocket(SocketHandle socket, const Ipv4Endpoint& local);
int BindSocketIpv6(SocketHandle socket, const Ipv6Endpoint& local);

// Injected faults (platform/fault_injection.h) in place of what the
// simulated network cannot show: a port another program holds without
// address reuse (kBind, the port in decimal as the path; the fault's error
// is the Winsock error) and a provider without the extended receive
// (kExtensionFunction, every socket).
namespace socket_fault {
inline constexpr std::string_view kBind = "socket.bind";
inline constexpr std::string_view kExtensionFunction = "socket.extension";
}  // namespace socket_fault
// getsockname() of a bound or connected IPv4 socket; WSAEINVAL otherwise,
// WSAEFAULT for an IPv6 one.
int LocalEndpoint(SocketHandle socket, Ipv4Endpoint* local);
// connect() of a TCP socket; WSAEAFNOSUPPORT for the other family. On the
// real back end IPv6 reaches ::1 only (else WSAEACCES); on the simulated one
// a link-local address whose scope is not the device's interface is
// WSAEHOSTUNREACH.
int ConnectSocket(SocketHandle socket, const Ipv4Endpoint& remote);
int ConnectSocketIpv6(SocketHandle socket, const Ipv6Endpoint& remote);

// sendto() of a UDP socket (bound on first use); bytes sent or
// kSocketError. WSAEMSGSIZE above 65507 bytes.
int SendTo(SocketHandle socket, std::span<const std::uint8_t> data, const Ipv4Endpoint& remote);
// recvfrom() of a UDP socket: one datagram, its length, or kSocketError
// (WSAEMSGSIZE with the buffer filled for a longer one). `from` may be null.
int ReceiveFrom(SocketHandle socket, std::span<std::uint8_t> buffer, Ipv4Endpoint* from);
// send() and recv() of a connected TCP socket; recv gives 0 at the end.
int Send(SocketHandle socket, std::span<const std::uint8_t> data);
int Receive(SocketHandle socket, std::span<std::uint8_t> buffer);

// setsockopt()/getsockopt() of kSoRcvTimeo, kIpMulticastTtl, kSoReuseAddr,
// kIpPktInfo, (set only) kIpUnicastIf of an IPv4 socket and kIpv6UnicastIf
// of an IPv6 one (the real back end's SO_BINDTOIFINDEX), (set only) kIpAddMembership with an IpMreq (a UDP socket
// bound first; the group must be 224.0.0.0/4; on the real back end only
// from a thread inside a test's namespace, else WSAEACCES) and (get only)
// kSoError;
// WSAENOPROTOOPT is not modelled: any other option fails with WSAEINVAL, a
// short length with WSAEFAULT.
int SetSocketOption(SocketHandle socket, int level, int name, const void* value, int length);
int GetSocketOption(SocketHandle socket, int level, int name, void* value, int* length);

// ip_mreq: the group and the local interface address (0.0.0.0: the
// default interface).
struct IpMreq {
  std::array<std::uint8_t, 4> group{};
  std::array<std::uint8_t, 4> interfaceAddress{};
};

// WSAMSG as WSARecvMsg fills it: the datagram into `buffer`, the sender
// into `from` (may be null), the control messages into `control` with their
// length in `controlLength`. With IP_PKTINFO set the control buffer gets one
// message in the platform's layout: WSACMSGHDR {8-byte length (24), level
// kIpprotoIp (4 bytes), type kIpPktInfo (4 bytes)} then IN_PKTINFO
// {destination address (4), arrival interface index (4)}: 24 bytes, the
// index at byte 20. A control buffer shorter than that gets nothing.
struct WsaMessage {
  Ipv4Endpoint* from = nullptr;
  std::span<std::uint8_t> buffer;
  std::span<std::uint8_t> control;
  std::uint32_t controlLength = 0;
  std::uint32_t flags = 0;
};
inline constexpr std::size_t kPktInfoMessageSize = 24;

// The extended receive of WSAIoctl(SIO_GET_EXTENSION_FUNCTION_POINTER,
// WSAID_WSARECVMSG): bytes received or kSocketError, as ReceiveFrom.
using ReceiveMessageFunction = int (*)(SocketHandle socket, WsaMessage* message);
// The function for a UDP socket; kSocketError with WSAEINVAL for a TCP one,
// WSAEOPNOTSUPP for an unknown extension id (only "WSARecvMsg" is known).
int GetExtensionFunction(SocketHandle socket, std::string_view extension, ReceiveMessageFunction* function);

// fd_set: at most kFdSetSize handles.
class SocketSet {
 public:
  void Add(SocketHandle socket);  // ignored when full or present
  bool Contains(SocketHandle socket) const;
  void Clear() { sockets_.clear(); }
  std::size_t Size() const { return sockets_.size(); }
  const std::vector<SocketHandle>& Sockets() const { return sockets_; }
  void Keep(const std::vector<SocketHandle>& ready) { sockets_ = ready; }

 private:
  std::vector<SocketHandle> sockets_;
};

struct SocketTimeValue {
  long seconds = 0;
  long microseconds = 0;
};

// select(): readable (a datagram, data or the end waits), writable (UDP,
// and TCP once connected), except (a connect that failed). Each given set
// is cut to its ready handles. The count of ready entries, 0 when the
// timeout passed (null: no limit), kSocketError (WSAEINVAL for no handle
// at all, WSAENOTSOCK for an unknown one).
int SelectSockets(SocketSet* read, SocketSet* write, SocketSet* except, const SocketTimeValue* timeout);

// WSAPOLLFD.
struct SocketPollEntry {
  SocketHandle socket = kInvalidSocket;
  short events = 0;
  short revents = 0;
};
// WSAPoll(): `events` of kPollIn/kPollRdNorm/kPollRdBand/kPollOut only
// (others: WSAEINVAL). revents also carries kPollErr and kPollHup for a
// failed connect, kPollHup at a stream's end, kPollNval for an unknown
// handle. timeoutMs < 0 waits without limit. The count of entries with
// revents, 0 on timeout.
int PollSockets(std::span<SocketPollEntry> entries, int timeoutMs);

}  // namespace quill::platform
