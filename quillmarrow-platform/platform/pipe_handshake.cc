#include "platform/pipe_handshake.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>

namespace quill::platform {

namespace {

using Clock = std::chrono::steady_clock;

void PutU32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// Reads exactly `length` bytes from the non-blocking socket before the
// deadline; false on a timeout, an end or an error.
bool ReadExactBefore(int fd, std::uint8_t* buffer, std::size_t length, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::recv(fd, buffer + done, length - done, MSG_DONTWAIT);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool SendWhole(int fd, const std::uint8_t* bytes, std::size_t length) {
  // Fits any empty socket buffer at once.
  return ::send(fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

Clock::time_point Deadline(int timeoutMs) { return Clock::now() + std::chrono::milliseconds(timeoutMs); }

}  // namespace

Win32Error RequestPipeAccess(int fd, std::uint32_t desiredAccess) {
  std::array<std::uint8_t, 8> request{};
  PutU32(request.data(), kPipeHandshakeMagic);
  PutU32(request.data() + 4, desiredAccess);
  if (!SendWhole(fd, request.data(), request.size())) return ERROR_PIPE_BUSY;
  std::array<std::uint8_t, 4> answer{};
  if (!ReadExactBefore(fd, answer.data(), answer.size(), Deadline(kPipeAnswerTimeoutMs))) return ERROR_PIPE_BUSY;
  const Win32Error result = GetU32(answer.data());
  return result == ERROR_SUCCESS || result == ERROR_ACCESS_DENIED ? result : ERROR_PIPE_BUSY;
}

PipeAccessRequestReader::State PipeAccessRequestReader::ReadFrom(int fd) {
  while (have_ < bytes_.size()) {
    const ssize_t got = ::recv(fd, bytes_.data() + have_, bytes_.size() - have_, MSG_DONTWAIT);
    if (got > 0) {
      have_ += static_cast<std::size_t>(got);
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return State::Incomplete;
    } else if (got == 0 || errno != EINTR) {
      return State::Broken;
    }
  }
  return GetU32(bytes_.data()) == kPipeHandshakeMagic ? State::Complete : State::Broken;
}

std::uint32_t PipeAccessRequestReader::DesiredAccess() const { return GetU32(bytes_.data() + 4); }

bool AnswerPipeAccess(int fd, Win32Error answer) {
  std::array<std::uint8_t, 4> bytes{};
  PutU32(bytes.data(), answer);
  return SendWhole(fd, bytes.data(), bytes.size());
}

}  // namespace quill::platform
