// Loopback sockets for tests and benchmarks that meet real servers (sshd,
// openssl s_server, python peers) outside the stand-in's own sockets.
#pragma once

#include <chrono>
#include <cstdint>

namespace quill::platform {

// A TCP port of 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t FreeLoopbackPort();
// Connects until the port answers; false once `limit` has passed.
bool WaitForLoopbackListener(std::uint16_t port, std::chrono::milliseconds limit);
// The same on ::1.
bool WaitForIpv6LoopbackListener(std::uint16_t port, std::chrono::milliseconds limit);
// The host's index of its loopback interface.
std::uint32_t LoopbackInterfaceIndex();

// A listening socket of 127.0.0.1 that never accepts, to see whether anyone
// tried to connect.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t Port() const { return port_; }
  // Whether a connection is waiting to be accepted within `wait`.
  bool ConnectionAttempted(std::chrono::milliseconds wait) const;

 private:
  int descriptor_ = -1;
  std::uint16_t port_ = 0;
};

// A blocking TCP connection to 127.0.0.1, handed as a host descriptor to a
// library that does its own reads and writes (libssh2's baseline).
class BlockingLoopbackConnection {
 public:
  explicit BlockingLoopbackConnection(std::uint16_t port);
  ~BlockingLoopbackConnection();
  BlockingLoopbackConnection(const BlockingLoopbackConnection&) = delete;
  BlockingLoopbackConnection& operator=(const BlockingLoopbackConnection&) = delete;

  bool Connected() const { return connected_; }
  int Descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
  bool connected_ = false;
};

}  // namespace quill::platform
