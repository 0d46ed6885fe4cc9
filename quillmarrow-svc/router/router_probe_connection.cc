#include "router/router_probe_connection.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "platform/clock.h"
#include "router/key_fingerprint.h"

namespace quill {

namespace {

constexpr int kPollSliceMs = 50;
constexpr std::size_t kReceiveChunk = 16384;

std::uint64_t NowTickMs() { return platform::ClockSource::Current().TickCount(); }

}  // namespace

void RaiseProbeFailure(const char* word) { throw std::runtime_error(word); }

RouterProbeConnection::RouterProbeConnection(platform::SocketHandle socket, std::uint64_t deadlineTickMs,
                                             std::function<bool()> cancelled)
    : socket_(socket), deadline_(deadlineTickMs), cancelled_(std::move(cancelled)) {}

RouterProbeConnection::~RouterProbeConnection() { platform::CloseSocket(socket_); }

bool RouterProbeConnection::PastDeadline() const { return NowTickMs() >= deadline_; }

bool RouterProbeConnection::WaitReady(bool forWrite) {
  for (;;) {
    if (cancelled_() || PastDeadline()) return false;
    platform::SocketPollEntry entry{socket_, forWrite ? platform::kPollOut : platform::kPollIn, 0};
    const int polled = platform::PollSockets(std::span(&entry, 1), kPollSliceMs);
    if (polled != 0) break;
  }
  return !cancelled_();
}

void RouterProbeConnection::CheckDeadline() {
  if (cancelled_()) RaiseProbeFailure("cancelled");
  if (PastDeadline()) RaiseProbeFailure("timeout");
}

int RouterProbeConnection::ReceiveSome(std::uint8_t* buffer, std::size_t length) {
  const std::size_t room = std::min<std::size_t>(length, kRouterProbeInputLimit - received_);
  const int got = platform::Receive(socket_, std::span(buffer, room));
  if (got > 0) received_ += static_cast<std::uint64_t>(got);
  return got;
}

void RouterProbeConnection::ReceiveMore(std::vector<std::uint8_t>& buffer) {
  std::array<std::uint8_t, kReceiveChunk> chunk{};
  for (;;) {
    CheckDeadline();
    if (received_ >= kRouterProbeInputLimit) RaiseProbeFailure("inputLimit");
    const int got = ReceiveSome(chunk.data(), chunk.size());
    if (got > 0) {
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + got);
      return;
    }
    if (got < 0 && platform::LastSocketError() == platform::WSAEWOULDBLOCK) {
      if (WaitReady(false)) continue;
      // A wait that the deadline or the caller ended says so.
      CheckDeadline();
    }
    RaiseProbeFailure("incomplete");
  }
}

void RouterProbeConnection::SendAll(const std::uint8_t* data, std::size_t length) {
  std::size_t sent = 0;
  while (sent < length) {
    CheckDeadline();
    const int n = platform::Send(socket_, std::span(data + sent, length - sent));
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && platform::LastSocketError() == platform::WSAEWOULDBLOCK) {
      if (WaitReady(true)) continue;
      CheckDeadline();
    }
    RaiseProbeFailure("incomplete");
  }
}

}  // namespace quill
