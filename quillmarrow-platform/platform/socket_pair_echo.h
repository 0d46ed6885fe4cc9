// A connected pair of local stream sockets with an echo on one end: the bare
// cost of a message round trip between two threads of one process, or
// between two processes, the baselines that the device I/O path and the
// named pipes are measured against (bench/). Real (a Unix socketpair).
#pragma once

#include <cstdint>
#include <span>
#include <thread>

namespace quill::platform {

enum class EchoPeer {
  Thread,   // an echo thread of this process
  Process,  // a forked echo process; create it while this process has no other thread
};

class SocketPairEcho {
 public:
  // Throws HresultError when the pair or the peer cannot be created.
  explicit SocketPairEcho(EchoPeer peer = EchoPeer::Thread);
  // Closes the caller's end, which ends the echo, and waits for it.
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
  int echoProcess_ = -1;
};

}  // namespace quill::platform
