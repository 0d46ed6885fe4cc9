#include "platform/open_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/posix_error.h"

namespace quill::platform {

Win32Error QueryOpenDescriptor(int fd, OpenFileInformation& out) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return Win32ErrorFromErrno(errno);
  OpenFileInformation information;
  information.type = S_ISREG(status.st_mode)   ? FileType::Regular
                     : S_ISDIR(status.st_mode) ? FileType::Directory
                                               : FileType::Other;
  information.size = static_cast<std::uint64_t>(status.st_size);
  information.linkCount = static_cast<std::uint32_t>(status.st_nlink);
  information.ownerUid = status.st_uid;
  information.ownerMayRead = (status.st_mode & S_IRUSR) != 0;
  information.ownerMayWrite = (status.st_mode & S_IWUSR) != 0;
  information.lastWriteTime = UnixSecondsToFileTime(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 100;
  out = information;
  return ERROR_SUCCESS;
}

Win32Error OpenFile::Query(OpenFileInformation& out) const {
  if (!fd_.IsValid()) return ERROR_INVALID_HANDLE;
  return QueryOpenDescriptor(fd_.Get(), out);
}

Win32Error OpenFile::SetOwner(std::uint32_t uid) {
  if (!fd_.IsValid()) return ERROR_INVALID_HANDLE;
  if (fchown(fd_.Get(), uid, static_cast<gid_t>(-1)) != 0) return Win32ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

Win32Error OpenFile::Read(std::span<char> buffer, std::size_t& read) {
  read = 0;
  if (!fd_.IsValid()) return ERROR_INVALID_HANDLE;
  for (;;) {
    const ssize_t got = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (got >= 0) {
      read = static_cast<std::size_t>(got);
      return ERROR_SUCCESS;
    }
    if (errno != EINTR) return Win32ErrorFromErrno(errno);
  }
}

Win32Error OpenFile::Write(std::string_view bytes) {
  if (!fd_.IsValid()) return ERROR_INVALID_HANDLE;
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_.Get(), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return Win32ErrorFromErrno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return ERROR_SUCCESS;
}

Win32Error OpenFile::Seek(std::int64_t offset, SeekOrigin origin) {
  if (!fd_.IsValid()) return ERROR_INVALID_HANDLE;
  const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  if (lseek(fd_.Get(), offset, whence) >= 0) return ERROR_SUCCESS;
  return errno == EINVAL ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(errno);
}

Win32Error OpenFile::Position(std::uint64_t& out) const {
  if (!fd_.IsValid()) return ERROR_INVALID_HANDLE;
  const off_t position = lseek(fd_.Get(), 0, SEEK_CUR);
  if (position < 0) return Win32ErrorFromErrno(errno);
  out = static_cast<std::uint64_t>(position);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
