#include "platform/socket_pair_echo.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/fd_io.h"

namespace quill::platform {

namespace {

std::string_view AsChars(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size != 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

SocketPairEcho::SocketPairEcho(EchoPeer peer) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    ThrowHresult(E_FAIL, u"socketpair failed");
  }
  caller_ = fds[0];
  echo_ = fds[1];
  if (peer == EchoPeer::Thread) {
    thread_ = std::thread([this] { Echo(); });
    return;
  }
  echoProcess_ = ::fork();
  if (echoProcess_ == 0) {
    ::close(caller_);
    Echo();
    ::_exit(0);
  }
  if (echoProcess_ < 0) {
    ::close(caller_);
    ::close(echo_);
    ThrowHresult(E_FAIL, u"fork failed");
  }
}

SocketPairEcho::~SocketPairEcho() {
  ::shutdown(caller_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (echoProcess_ > 0) ::waitpid(echoProcess_, nullptr, 0);
  ::close(caller_);
  ::close(echo_);
}

void SocketPairEcho::Echo() {
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = ::read(echo_, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || WriteAll(echo_, AsChars(buffer, static_cast<std::size_t>(got))) != 0) return;
  }
}

bool SocketPairEcho::RoundTrip(std::span<const std::uint8_t> message, std::span<std::uint8_t> reply) {
  return reply.size() == message.size() && WriteAll(caller_, AsChars(message.data(), message.size())) == 0 &&
         ReadAll(caller_, reply.data(), reply.size());
}

}  // namespace quill::platform
