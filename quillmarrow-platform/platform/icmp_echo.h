// ICMP echo as IcmpCreateFile/IcmpSendEcho/IcmpCloseHandle give it: one
// echo, the reply's status and TTL in an ICMP_ECHO_REPLY laid out as on
// 64-bit Windows (40 bytes, then the echoed data).
//
// The machine's local network answers (local_network.h: in-process when a
// test installed one, else quillhost's in a process of the machine); outside
// both a raw socket echoes to loopback and the test namespaces only
// (10.77.0.0/16; other destinations fail with IP_GENERAL_FAILURE).
// Any thread; a handle may be shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/socket_codes.h"

namespace quill::platform {

struct IpOptionInformation {
  std::uint8_t Ttl = 0;
  std::uint8_t Tos = 0;
  std::uint8_t Flags = 0;
  std::uint8_t OptionsSize = 0;
  std::uint8_t* OptionsData = nullptr;
};

struct IcmpEchoReply {
  std::uint32_t Address = 0;  // network order
  std::uint32_t Status = 0;   // IP_SUCCESS, ...
  std::uint32_t RoundTripTime = 0;
  std::uint16_t DataSize = 0;
  std::uint16_t Reserved = 0;
  void* Data = nullptr;  // into the reply buffer, after the reply records
  IpOptionInformation Options;
};
static_assert(sizeof(IcmpEchoReply) == 40, "ICMP_ECHO_REPLY of 64-bit Windows");

using IcmpHandle = std::uintptr_t;
inline constexpr IcmpHandle kInvalidIcmpHandle = ~IcmpHandle{0};

IcmpHandle IcmpCreateFile();
bool IcmpCloseHandle(IcmpHandle handle);

// Sends one echo of `request` to `destination` (network-order bytes) and
// waits up to `timeoutMs` for the reply. The number of replies written into
// `replyBuffer` (1), or 0 with LastIcmpError(): IP_BUF_TOO_SMALL for a buffer
// under sizeof(IcmpEchoReply) + requestSize + 8, IP_REQ_TIMED_OUT without
// an answer, IP_GENERAL_FAILURE for a handle or destination refused.
std::uint32_t IcmpSendEcho(IcmpHandle handle, std::array<std::uint8_t, 4> destination, const void* request,
                           std::uint16_t requestSize, const IpOptionInformation* options, void* replyBuffer,
                           std::uint32_t replySize, std::uint32_t timeoutMs);

// GetLastError of the calling thread's last IcmpSendEcho.
std::uint32_t LastIcmpError();

}  // namespace quill::platform
