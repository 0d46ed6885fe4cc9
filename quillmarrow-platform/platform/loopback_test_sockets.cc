#include "platform/loopback_test_sockets.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace quill::platform {
namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// The port a bound socket took.
std::uint16_t BoundPort(int descriptor) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

sockaddr_in6 Ipv6LoopbackAddress(std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  return address;
}

bool ConnectTo(int descriptor, std::uint16_t port) {
  const sockaddr_in address = LoopbackAddress(port);
  return connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Connects to the address (a sockaddr_in or sockaddr_in6) until it answers.
template <typename Address>
bool WaitForListener(const Address& address, int family, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const int descriptor = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool up = connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(descriptor);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

std::uint16_t FreeLoopbackPort() {
  const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(0);
  bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const std::uint16_t port = BoundPort(descriptor);
  close(descriptor);
  return port;
}

bool WaitForLoopbackListener(std::uint16_t port, std::chrono::milliseconds limit) {
  return WaitForListener(LoopbackAddress(port), AF_INET, limit);
}

bool WaitForIpv6LoopbackListener(std::uint16_t port, std::chrono::milliseconds limit) {
  return WaitForListener(Ipv6LoopbackAddress(port), AF_INET6, limit);
}

std::uint32_t LoopbackInterfaceIndex() { return if_nametoindex("lo"); }

LoopbackListener::LoopbackListener() : descriptor_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  const sockaddr_in address = LoopbackAddress(0);
  if (descriptor_ < 0 || bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(descriptor_, 4) != 0) {
    if (descriptor_ >= 0) close(descriptor_);
    throw std::runtime_error("no loopback listener");
  }
  port_ = BoundPort(descriptor_);
}

LoopbackListener::~LoopbackListener() { close(descriptor_); }

bool LoopbackListener::ConnectionAttempted(std::chrono::milliseconds wait) const {
  pollfd waiting{descriptor_, POLLIN, 0};
  return poll(&waiting, 1, static_cast<int>(wait.count())) > 0;
}

BlockingLoopbackConnection::BlockingLoopbackConnection(std::uint16_t port)
    : descriptor_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), connected_(descriptor_ >= 0 && ConnectTo(descriptor_, port)) {}

BlockingLoopbackConnection::~BlockingLoopbackConnection() {
  if (descriptor_ >= 0) close(descriptor_);
}

}  // namespace quill::platform
