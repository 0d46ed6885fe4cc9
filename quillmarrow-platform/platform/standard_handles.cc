#include "platform/standard_handles.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace quill::platform {
namespace {

// Whether the process was started with the descriptor: recorded before
// main, since a file the program opens later may take a closed standard
// descriptor's number, while a Windows handle never becomes a standard one.
bool OpenAtStart(int fd) { return fcntl(fd, F_GETFD) != -1; }
const bool kInputAtStart = OpenAtStart(0);
const bool kOutputAtStart = OpenAtStart(1);

// Windows reports a broken pipe to the writer; the host would end it.
void IgnoreBrokenPipeSignal() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

StandardHandle GetStdHandle(std::uint32_t which) {
  int fd = -1;
  if (which == STD_INPUT_HANDLE && kInputAtStart) fd = 0;
  if (which == STD_OUTPUT_HANDLE && kOutputAtStart) fd = 1;
  if (fd < 0 || fcntl(fd, F_GETFD) == -1) return StandardHandle();
  if (fd == 1) IgnoreBrokenPipeSignal();
  return StandardHandle(fd);
}

Win32Error StandardHandle::Read(void* buffer, std::uint32_t length, std::uint32_t* bytes) const {
  *bytes = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  ssize_t got = 0;
  do {
    got = read(fd_, buffer, length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno == EPIPE || errno == ECONNRESET ? ERROR_BROKEN_PIPE : ERROR_READ_FAULT;
  *bytes = static_cast<std::uint32_t>(got);
  return ERROR_SUCCESS;
}

Win32Error StandardHandle::Write(const void* buffer, std::uint32_t length, std::uint32_t* bytes) const {
  *bytes = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  ssize_t wrote = 0;
  do {
    wrote = write(fd_, buffer, length);
  } while (wrote < 0 && errno == EINTR);
  if (wrote < 0) return errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA : ERROR_WRITE_FAULT;
  *bytes = static_cast<std::uint32_t>(wrote);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
