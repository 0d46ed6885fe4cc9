#include "platform/file_times.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/clock.h"
#include "platform/posix_error.h"
#include "platform/volumes.h"

namespace quill::platform {

Win32Error QueryLastWriteTime(std::u16string_view path, std::int64_t& fileTime) {
  std::string host;
  const Win32Error resolved = VolumeTable::Current().Resolve(path, host);
  if (resolved != ERROR_SUCCESS) return resolved;
  struct stat status {};
  if (lstat(host.c_str(), &status) != 0) return Win32ErrorFromErrno(errno);
  fileTime = UnixSecondsToFileTime(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 100;
  return ERROR_SUCCESS;
}

Win32Error QueryFileSizeAndWriteTime(std::u16string_view path, std::uint64_t& size, std::int64_t& fileTime) {
  std::string host;
  const Win32Error resolved = VolumeTable::Current().Resolve(path, host);
  if (resolved != ERROR_SUCCESS) return resolved;
  struct stat status {};
  if (stat(host.c_str(), &status) != 0) return Win32ErrorFromErrno(errno);
  size = static_cast<std::uint64_t>(status.st_size);
  fileTime = UnixSecondsToFileTime(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 100;
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
