// The probes' socket plumbing: an owned stand-in socket, fresh query ids,
// and receiving an answer from one queried party before a deadline.
// Any thread; one socket per caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/sockets.h"

namespace quill {

// A socket of the stand-in, closed with its owner.
class ProbeSocket {
 public:
  ProbeSocket(int type, int protocol);
  ~ProbeSocket();
  ProbeSocket(ProbeSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = platform::kInvalidSocket; }
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;
  ProbeSocket& operator=(ProbeSocket&&) = delete;

  bool Valid() const { return handle_ != platform::kInvalidSocket; }
  platform::SocketHandle Get() const { return handle_; }

 private:
  platform::SocketHandle handle_;
};

// A UDP socket whose receives wait at most `timeoutMs` (at least 1); none
// when it cannot be opened or set.
std::optional<ProbeSocket> OpenUdpProbeSocket(std::int32_t timeoutMs);

// A random 16-bit id for one query, never the same twice in a row per thread.
std::uint16_t RandomQueryId();

// Receive deadlines run on the host's steady clock, as the sockets' own
// receive timeouts do.
using ReceiveDeadline = std::chrono::steady_clock::time_point;
ReceiveDeadline ReceiveDeadlineAfter(std::int32_t timeoutMs);

// Receives datagrams into `buffer` until one for which `accept` (sender,
// bytes) says true, or `deadline` passes (the socket's receive timeout set
// to what is left before each receive). A datagram longer than the buffer
// counts with the buffer's bytes. The accepted datagram's length, or none.
using AcceptDatagram =
    std::function<bool(const platform::Ipv4Endpoint& from, std::span<const std::uint8_t> bytes)>;
std::optional<std::size_t> ReceiveAccepted(platform::SocketHandle socket, std::span<std::uint8_t> buffer,
                                           ReceiveDeadline deadline, const AcceptDatagram& accept,
                                           platform::Ipv4Endpoint* from);

// Whether the first two bytes of `bytes` are `id` (big-endian).
bool CarriesQueryId(std::span<const std::uint8_t> bytes, std::uint16_t id);

}  // namespace quill
