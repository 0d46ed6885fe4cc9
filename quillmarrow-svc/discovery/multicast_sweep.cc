#include "discovery/multicast_sweep.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace quill {
namespace {

using platform::kInvalidSocket;
using platform::SocketHandle;
// The socket's receive timeout runs on the steady clock of the host, so the
// listening window is measured on it too.
using SocketClock = std::chrono::steady_clock;

class SocketCloser {
 public:
  explicit SocketCloser(SocketHandle socket) : socket_(socket) {}
  ~SocketCloser() { platform::CloseSocket(socket_); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  SocketHandle socket_;
};

void SetReceiveTimeout(SocketHandle socket, std::uint32_t milliseconds) {
  platform::SetSocketOption(socket, platform::kSolSocket, platform::kSoRcvTimeo, &milliseconds, sizeof milliseconds);
}

}  // namespace

bool RunMulticastSweep(const MulticastSweepRequest& sweep,
                       const std::function<SweepStep(std::span<const std::uint8_t>, const platform::Ipv4Endpoint&)>& visit) {
  const SocketHandle socket = platform::OpenSocket(platform::kAfInet, platform::kSockDgram, platform::kIpprotoUdp);
  if (socket == kInvalidSocket) return false;
  const SocketCloser closer(socket);
  const auto timeoutMs = static_cast<std::uint32_t>(std::max(sweep.timeoutMs, 1));
  SetReceiveTimeout(socket, timeoutMs);
  if (sweep.multicastTtl > 0) {
    const auto ttl = static_cast<std::uint32_t>(sweep.multicastTtl);
    platform::SetSocketOption(socket, platform::kIpprotoIp, platform::kIpMulticastTtl, &ttl, sizeof ttl);
  }
  // A failed send is not checked: the sweep then hears nothing.
  platform::SendTo(socket, sweep.request, sweep.group);
  const SocketClock::time_point listenUntil = SocketClock::now() + sweep.listenAtLeast;

  std::vector<std::uint8_t> buffer(std::max<std::size_t>(sweep.bufferSize, 2));
  std::uint32_t timeoutSet = timeoutMs;
  for (;;) {
    const auto windowLeft =
        std::chrono::ceil<std::chrono::milliseconds>(listenUntil - SocketClock::now()).count();
    const std::uint32_t wait = std::max<std::uint32_t>(timeoutMs, windowLeft > 0 ? static_cast<std::uint32_t>(windowLeft) : 0);
    if (wait != timeoutSet) {
      SetReceiveTimeout(socket, wait);
      timeoutSet = wait;
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    platform::Ipv4Endpoint from;
    const std::span<std::uint8_t> into(buffer.data(), buffer.size() - 1);
    int got = platform::ReceiveFrom(socket, into, &from);
    if (got == platform::kSocketError && platform::LastSocketError() == platform::WSAEMSGSIZE) {
      got = static_cast<int>(into.size());
    }
    if (got <= 0) {
      // A timeout inside the window only means the slow answers are still on their way.
      if (got == platform::kSocketError && platform::LastSocketError() == platform::WSAETIMEDOUT &&
          SocketClock::now() < listenUntil) {
        continue;
      }
      return true;
    }
    if (visit(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)), from) == SweepStep::Stop) {
      return true;
    }
  }
}

LocalDeviceDetection MakeSweepDetection(std::chrono::system_clock::time_point now, std::string_view source,
                                        const platform::Ipv4Endpoint& from, std::int32_t servicePort,
                                        std::string_view serviceName) {
  LocalDeviceDetection record;
  record.detectionTime = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  record.source = source;
  record.reason = "activeDiscovery";
  record.evidenceLevel = 55;
  record.addressFamily = 4;
  std::copy(from.address.begin(), from.address.end(), record.ipAddr.begin());
  record.protocol = 17;
  record.remotePort = from.port;
  record.discoveredByProbe = true;
  record.services.push_back(
      LocalDeviceService{std::string(source), "udp", servicePort, std::string(serviceName), "responded", "", 55});
  return record;
}

std::string DottedAddress(const platform::Ipv4Endpoint& endpoint) {
  return fmt::format("{}.{}.{}.{}", endpoint.address[0], endpoint.address[1], endpoint.address[2],
                     endpoint.address[3]);
}

}  // namespace quill
