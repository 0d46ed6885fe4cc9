// One TCP connection of one router probe: its deadline, the caller's
// cancellation and the count of bytes read. Failures are raised as
// std::runtime_error whose message is the failure word.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sockets.h"

namespace quill {

inline constexpr std::uint64_t kRouterProbeDeadlineMs = 5000;

// Raises the failure word as a std::runtime_error.
[[noreturn]] void RaiseProbeFailure(const char* word);

class RouterProbeConnection {
 public:
  // Takes the socket, closed when the connection goes.
  RouterProbeConnection(platform::SocketHandle socket, std::uint64_t deadlineTickMs, std::function<bool()> cancelled);
  ~RouterProbeConnection();
  RouterProbeConnection(const RouterProbeConnection&) = delete;
  RouterProbeConnection& operator=(const RouterProbeConnection&) = delete;

  platform::SocketHandle Socket() const { return socket_; }
  std::uint64_t Received() const { return received_; }
  bool Cancelled() const { return cancelled_(); }
  bool PastDeadline() const;

  // Polls in 50 ms slices until the socket is writable (or readable); false
  // when cancelled or past the deadline.
  bool WaitReady(bool forWrite);
  // Raises "cancelled", then "timeout".
  void CheckDeadline();
  // Appends the next bytes read, at most 16384 at a time; raises
  // "inputLimit" once the limit was read, "incomplete" when the connection
  // ends or fails.
  void ReceiveMore(std::vector<std::uint8_t>& buffer);
  // Reads at most `length` bytes within the limit: the count, 0 at the
  // end, or kSocketError with the socket's error.
  int ReceiveSome(std::uint8_t* buffer, std::size_t length);
  // Sends all of it; raises "cancelled", "timeout" or "incomplete".
  void SendAll(const std::uint8_t* data, std::size_t length);

 private:
  platform::SocketHandle socket_;
  std::uint64_t deadline_;
  std::function<bool()> cancelled_;
  std::uint64_t received_ = 0;
};

}  // namespace quill
