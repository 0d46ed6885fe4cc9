#include "platform/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix_error.h"
#include "platform/unique_fd.h"

namespace quill::platform {

Win32Error OpenRegularHostFile(const std::string& hostPath, UniqueFd* file) {
  UniqueFd fd;
  do {
    fd.Reset(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  } while (!fd.IsValid() && errno == EINTR);
  if (!fd.IsValid()) return Win32ErrorFromErrno(errno);
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  *file = std::move(fd);
  return ERROR_SUCCESS;
}

Win32Error ReadHostFileUpTo(const std::string& hostPath, std::size_t limit, std::string& contents) {
  UniqueFd fd;
  if (Win32Error error = OpenRegularHostFile(hostPath, &fd)) return error;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) return Win32ErrorFromErrno(errno);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return ERROR_INVALID_DATA;
  // The file may grow after the fstat: stop reading once it passes the cap.
  std::string data;
  char buffer[64 * 1024];
  while (data.size() <= limit) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32ErrorFromErrno(errno);
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (data.size() > limit) return ERROR_INVALID_DATA;
  contents = std::move(data);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
