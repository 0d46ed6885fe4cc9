#include "discovery/probe_socket.h"

#include <algorithm>
#include <random>

namespace quill {

namespace pf = platform;

ProbeSocket::ProbeSocket(int type, int protocol) : handle_(pf::OpenSocket(pf::kAfInet, type, protocol)) {}

ProbeSocket::~ProbeSocket() {
  if (Valid()) pf::CloseSocket(handle_);
}

namespace {

bool SetReceiveTimeout(pf::SocketHandle socket, std::int64_t timeoutMs) {
  // 0 would wait without limit.
  const std::uint32_t value = static_cast<std::uint32_t>(std::clamp<std::int64_t>(timeoutMs, 1, 0x7FFFFFFF));
  return pf::SetSocketOption(socket, pf::kSolSocket, pf::kSoRcvTimeo, &value, sizeof value) == 0;
}

}  // namespace

std::optional<ProbeSocket> OpenUdpProbeSocket(std::int32_t timeoutMs) {
  std::optional<ProbeSocket> socket(std::in_place, pf::kSockDgram, pf::kIpprotoUdp);
  if (!socket->Valid() || !SetReceiveTimeout(socket->Get(), timeoutMs)) return std::nullopt;
  return socket;
}

std::uint16_t RandomQueryId() {
  // Ids a spoofer cannot guess from earlier ones: a generator per thread,
  // seeded from the system's random source.
  thread_local std::mt19937 generator{std::random_device{}()};
  thread_local std::uint16_t last = 0;
  std::uniform_int_distribution<unsigned> pick(0, 0xFFFF);
  std::uint16_t id = static_cast<std::uint16_t>(pick(generator));
  if (id == last) id = static_cast<std::uint16_t>(id + 1 + pick(generator) % 0xFFFF);
  last = id;
  return id;
}

ReceiveDeadline ReceiveDeadlineAfter(std::int32_t timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int32_t>(timeoutMs, 1));
}

std::optional<std::size_t> ReceiveAccepted(pf::SocketHandle socket, std::span<std::uint8_t> buffer,
                                           ReceiveDeadline deadline, const AcceptDatagram& accept,
                                           pf::Ipv4Endpoint* from) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !SetReceiveTimeout(socket, left)) return std::nullopt;
    pf::Ipv4Endpoint sender;
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    const int received = pf::ReceiveFrom(socket, buffer, &sender);
    std::size_t length = 0;
    if (received >= 0) {
      length = static_cast<std::size_t>(received);
    } else if (pf::LastSocketError() == pf::WSAEMSGSIZE) {
      length = buffer.size();  // kept cut
    } else {
      return std::nullopt;
    }
    if (accept(sender, buffer.first(length))) {
      if (from) *from = sender;
      return length;
    }
  }
}

bool CarriesQueryId(std::span<const std::uint8_t> bytes, std::uint16_t id) {
  return bytes.size() >= 2 && bytes[0] == (id >> 8) && bytes[1] == (id & 0xFF);
}

}  // namespace quill
