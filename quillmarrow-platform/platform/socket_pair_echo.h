// A connected pair of local stream sockets with an echo thread on one end:
// the bare cost of a message round trip between two threads of one process,
// the baseline that the device I/O path is measured against (bench/).
// Real (a Unix socketpair).
#pragma once

#include <cstdint>
#include <span>
#include <thread>

namespace quill::platform {

class SocketPairEcho {
 public:
  // Throws HresultError when the pair cannot be created.
  SocketPairEcho();
  // Closes the caller's end, which ends the echo thread, and joins it.
  ~SocketPairEcho();
  SocketPairEcho(const SocketPairEcho&) = delete;
  SocketPairEcho& operator=(const SocketPairEcho&) = delete;

  // Sends `message` and reads as many bytes back into `reply` (same size).
  // False when the pair failed. One caller thread at a time.
  bool RoundTrip(std::span<const std::uint8_t> message, std::span<std::uint8_t> reply);

 private:
  void Echo();

  int caller_ = -1;
  int echo_ = -1;
  std::thread thread_;
};

}  // namespace quill::platform
