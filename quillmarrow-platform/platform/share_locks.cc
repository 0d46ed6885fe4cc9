#include "platform/share_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace quill::platform {

namespace {

constexpr off_t kWriterByte = off_t{1} << 62;
constexpr off_t kDenyWriteByte = kWriterByte + 1;

off_t ByteOf(ShareLock kind) { return kind == ShareLock::Writer ? kWriterByte : kDenyWriteByte; }

struct flock LockRecord(short type, off_t at) {
  struct flock record{};
  record.l_type = type;
  record.l_whence = SEEK_SET;
  record.l_start = at;
  record.l_len = 1;
  return record;
}

}  // namespace

bool ShareLockHeld(int fd, ShareLock kind) {
  struct flock probe = LockRecord(F_WRLCK, ByteOf(kind));
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

Win32Error TakeShareLock(int fd, ShareLock kind) {
  struct flock lock = LockRecord(F_RDLCK, ByteOf(kind));
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return ERROR_SHARING_VIOLATION;
  const ShareLock opposite = kind == ShareLock::Writer ? ShareLock::DenyWrite : ShareLock::Writer;
  if (!ShareLockHeld(fd, opposite)) return ERROR_SUCCESS;
  struct flock unlock = LockRecord(F_UNLCK, ByteOf(kind));
  fcntl(fd, F_OFD_SETLK, &unlock);
  return ERROR_SHARING_VIOLATION;
}

UniqueFd OpenLockDescriptor(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return UniqueFd(open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

Win32Error CheckDeleteAllowed(const char* hostPath) {
  const UniqueFd fd(open(hostPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.IsValid()) return ERROR_SUCCESS;
  return ShareLockHeld(fd.Get(), ShareLock::DenyWrite) ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

}  // namespace quill::platform
