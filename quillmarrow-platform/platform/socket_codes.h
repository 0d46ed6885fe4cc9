// The numbers of Windows Sockets, ICMP echo and NetAPI that the discovery
// code sees: error codes with their texts, address families, socket types,
// option levels and names, poll flags. One table each, tied to the numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ip_adapters.h"

namespace quill::platform {

#define QUILL_WSA_ERRORS(X)                                                                      \
  X(WSAEINTR, 10004, "A blocking operation was interrupted.")                                  \
  X(WSAEACCES, 10013, "An attempt was made to access a socket in a way forbidden by its access permissions.") \
  X(WSAEFAULT, 10014, "The system detected an invalid pointer address.")                       \
  X(WSAEINVAL, 10022, "An invalid argument was supplied.")                                      \
  X(WSAEMFILE, 10024, "Too many open sockets.")                                                 \
  X(WSAEWOULDBLOCK, 10035, "A non-blocking socket operation could not be completed immediately.") \
  X(WSAEALREADY, 10037, "An operation was attempted on a non-blocking socket that already had an operation in progress.") \
  X(WSAENOTSOCK, 10038, "An operation was attempted on something that is not a socket.")       \
  X(WSAEMSGSIZE, 10040, "A message sent on a datagram socket was larger than the internal message buffer or some other network limit, or the buffer used to receive a datagram into was smaller than the datagram itself.") \
  X(WSAEPROTONOSUPPORT, 10043, "The requested protocol has not been configured into the system.") \
  X(WSAEOPNOTSUPP, 10045, "The attempted operation is not supported for the type of object referenced.") \
  X(WSAEAFNOSUPPORT, 10047, "An address incompatible with the requested protocol was used.")   \
  X(WSAEADDRINUSE, 10048, "Only one usage of each socket address is normally permitted.")      \
  X(WSAEADDRNOTAVAIL, 10049, "The requested address is not valid in its context.")             \
  X(WSAENETDOWN, 10050, "A socket operation encountered a dead network.")                      \
  X(WSAENETUNREACH, 10051, "A socket operation was attempted to an unreachable network.")      \
  X(WSAECONNRESET, 10054, "An existing connection was forcibly closed by the remote host.")    \
  X(WSAEISCONN, 10056, "A connect request was made on an already connected socket.")          \
  X(WSAENOTCONN, 10057, "A request to send or receive data was disallowed because the socket is not connected.") \
  X(WSAETIMEDOUT, 10060, "A connection attempt failed because the connected party did not properly respond after a period of time.") \
  X(WSAECONNREFUSED, 10061, "No connection could be made because the target machine actively refused it.") \
  X(WSAEHOSTUNREACH, 10065, "A socket operation was attempted to an unreachable host.") \
  X(WSANOTINITIALISED, 10093, "Either the application has not called WSAStartup, or WSAStartup failed.")

enum : int {
#define QUILL_WSA_ENUM(name, value, text) name = value,
  QUILL_WSA_ERRORS(QUILL_WSA_ENUM)
#undef QUILL_WSA_ENUM
};

// The system's text of a Windows Sockets error; empty for another number.
std::string_view SocketErrorText(int error);

// Socket types and protocols; the address family is ip_adapters.h's kAfInet.
inline constexpr int kSockStream = 1;
inline constexpr int kSockDgram = 2;
inline constexpr int kIpprotoIp = 0;
inline constexpr int kIpprotoTcp = 6;
inline constexpr int kIpprotoIpv6 = 41;
inline constexpr int kIpprotoUdp = 17;

// Option levels and names (setsockopt, getsockopt).
inline constexpr int kSolSocket = 0xFFFF;
inline constexpr int kSoRcvTimeo = 0x1006;  // DWORD milliseconds, 0 waits without limit
inline constexpr int kSoError = 0x1007;     // int, read only
inline constexpr int kIpMulticastTtl = 10;  // DWORD (or one byte) at level kIpprotoIp
inline constexpr int kSoReuseAddr = 4;      // DWORD at level kSolSocket
inline constexpr int kIpAddMembership = 12;  // IpMreq at level kIpprotoIp
inline constexpr int kIpPktInfo = 19;        // DWORD at level kIpprotoIp; also the control message type
inline constexpr int kIpUnicastIf = 31;     // DWORD interface index in network order, at level kIpprotoIp
inline constexpr int kIpv6UnicastIf = 31;   // DWORD interface index in host order, at level kIpprotoIpv6

// ioctlsocket's command that sets non-blocking mode.
inline constexpr std::uint32_t kFionbio = 0x8004667E;

// WSAPoll flags.
inline constexpr short kPollErr = 0x0001;
inline constexpr short kPollHup = 0x0002;
inline constexpr short kPollNval = 0x0004;
inline constexpr short kPollWrNorm = 0x0010;
inline constexpr short kPollOut = kPollWrNorm;
inline constexpr short kPollRdNorm = 0x0100;
inline constexpr short kPollRdBand = 0x0200;
inline constexpr short kPollIn = kPollRdNorm | kPollRdBand;

// select's set size (FD_SETSIZE).
inline constexpr std::size_t kFdSetSize = 64;

// ICMP echo statuses (IP_STATUS).
inline constexpr std::uint32_t IP_SUCCESS = 0;
inline constexpr std::uint32_t IP_BUF_TOO_SMALL = 11001;
inline constexpr std::uint32_t IP_REQ_TIMED_OUT = 11010;
inline constexpr std::uint32_t IP_GENERAL_FAILURE = 11050;

// NetAPI status values beside the Win32 codes they share.
inline constexpr std::uint32_t NERR_Success = 0;
inline constexpr std::uint32_t ERROR_INVALID_LEVEL = 124;

}  // namespace quill::platform
