#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <utility>

#include "platform/bounded_read.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/posix_error.h"
#include "platform/share_locks.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/volumes.h"

namespace quill::platform {

namespace {

Win32Error ToHost(std::u16string_view path, std::string& host) {
  return VolumeTable::Current().Resolve(path, host);
}

std::string ParentOf(const std::string& host) {
  const std::size_t slash = host.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : host.substr(0, slash);
}

bool IsFolder(const std::string& host) {
  struct stat st {};
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The platform tells a missing last part (file not found) from a missing
// folder on the way (path not found); the host says ENOENT for both.
Win32Error HostError(int error, const std::string& host) {
  switch (error) {
    case ENOENT:
      return IsFolder(ParentOf(host)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    default:
      return Win32ErrorFromErrno(error);
  }
}

bool IsNotFoundError(Win32Error error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

FileStatus FailedStatus(Win32Error error) {
  return {IsNotFoundError(error) ? FileType::NotFound : FileType::Unknown, error};
}

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

FileStatus StatusOf(std::u16string_view path, bool followLinks) {
  if (Win32Error injected = InjectedFault(fault::kFileStatus, path)) return FailedStatus(injected);
  std::string host;
  if (Win32Error error = ToHost(path, host)) return FailedStatus(error);
  struct stat st {};
  const int result = followLinks ? stat(host.c_str(), &st) : lstat(host.c_str(), &st);
  if (result != 0) return FailedStatus(HostError(errno, host));
  return {TypeOf(st.st_mode), ERROR_SUCCESS};
}

int OpenFlags(CreateDisposition disposition) {
  switch (disposition) {
    case CreateDisposition::CreateNew:
      return O_CREAT | O_EXCL;
    case CreateDisposition::CreateAlways:
      return O_CREAT | O_TRUNC;
    case CreateDisposition::OpenExisting:
      return 0;
    case CreateDisposition::OpenAlways:
      return O_CREAT;
    case CreateDisposition::AppendAlways:
      return O_CREAT | O_APPEND;
  }
  return 0;
}

// Retries a call that a signal interrupted.
template <typename Call>
auto Restarting(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace

FileStatus QueryFileStatus(std::u16string_view path) { return StatusOf(path, true); }

FileStatus QueryLinkStatus(std::u16string_view path) { return StatusOf(path, false); }

Win32Error ReadWholeFile(std::u16string_view path, std::string& contents) {
  if (Win32Error injected = InjectedFault(fault::kFileOpen, path)) return injected;
  std::string host;
  if (Win32Error error = ToHost(path, host)) return error;
  // Non-blocking, so that a pipe or device at the path cannot stall the open.
  const int fd = Restarting([&] { return open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return HostError(errno, host);
  struct stat st {};
  Win32Error result = ERROR_SUCCESS;
  if (fstat(fd, &st) != 0) {
    result = Win32ErrorFromErrno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    result = ERROR_ACCESS_DENIED;  // a folder (or device) opened as a file
  } else {
    result = InjectedFault(fault::kFileRead, path);
  }
  std::string data;
  char buffer[64 * 1024];
  while (result == ERROR_SUCCESS) {
    const ssize_t n = Restarting([&] { return read(fd, buffer, sizeof buffer); });
    if (n < 0) result = Win32ErrorFromErrno(errno);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (result == ERROR_SUCCESS) contents = std::move(data);
  return result;
}

Win32Error ReadWholeFileUpTo(std::u16string_view path, std::size_t limit, std::string& contents) {
  if (Win32Error injected = InjectedFault(fault::kFileOpen, path)) return injected;
  std::string host;
  if (Win32Error error = ToHost(path, host)) return error;
  return ReadHostFileUpTo(host, limit, contents);
}

Win32Error ReadFileHead(std::u16string_view path, std::size_t count, std::string& contents) {
  if (Win32Error injected = InjectedFault(fault::kFileOpen, path)) return injected;
  std::string host;
  if (Win32Error error = ToHost(path, host)) return error;
  UniqueFd fd;
  if (Win32Error error = OpenRegularHostFile(host, &fd)) return error;
  std::string data(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = Restarting([&] { return read(fd.Get(), data.data() + done, count - done); });
    if (n < 0) return Win32ErrorFromErrno(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  contents = std::move(data);
  return ERROR_SUCCESS;
}

WritableFile::~WritableFile() {
  if (fd_ >= 0) close(fd_);
  if (lockFd_ >= 0) close(lockFd_);
}

WritableFile::WritableFile(WritableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), lockFd_(std::exchange(other.lockFd_, -1)), path_(std::move(other.path_)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    if (lockFd_ >= 0) close(lockFd_);
    fd_ = std::exchange(other.fd_, -1);
    lockFd_ = std::exchange(other.lockFd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

namespace {

// A write that the disk took only part of: the part that extended the file
// is cut off again, as a WriteFile that cannot extend a file writes none of
// it. Bytes that replaced earlier ones stay; so does anything another
// writer appended after them.
void CutBackPartialWrite(int fd, off_t sizeBefore, off_t start, off_t end) {
  struct stat st {};
  const off_t cut = std::max(sizeBefore, start);
  if (sizeBefore < 0 || start < 0 || cut >= end || fstat(fd, &st) != 0 || st.st_size != end) return;
  if (Restarting([&] { return ftruncate(fd, cut); }) == 0) lseek(fd, start, SEEK_SET);
}

}  // namespace

Win32Error WritableFile::Write(std::string_view bytes) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (Win32Error injected = InjectedFault(fault::kFileWrite, path_)) return injected;
  struct stat st {};
  const off_t sizeBefore = fstat(fd_, &st) == 0 ? st.st_size : -1;
  off_t start = -1;  // where the first byte went: known after the first write (O_APPEND)
  off_t written = 0;
  while (!bytes.empty()) {
    const ssize_t n = Restarting([&] { return write(fd_, bytes.data(), bytes.size()); });
    if (n < 0) {
      const Win32Error error = Win32ErrorFromErrno(errno);
      if (written > 0) CutBackPartialWrite(fd_, sizeBefore, start, start + written);
      return error;
    }
    if (written == 0) {
      const off_t position = lseek(fd_, 0, SEEK_CUR);
      start = position < 0 ? -1 : position - n;
    }
    written += n;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ERROR_SUCCESS;
}

Win32Error WritableFile::Flush() {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (Win32Error injected = InjectedFault(fault::kFileFlush, path_)) return injected;
  return fsync(fd_) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

Win32Error WritableFile::Close() {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const Win32Error injected = InjectedFault(fault::kFileClose, path_);
  // The descriptor is gone after close even when it reports an error.
  const int result = close(std::exchange(fd_, -1));
  if (lockFd_ >= 0) close(std::exchange(lockFd_, -1));
  if (injected != ERROR_SUCCESS) return injected;
  return result == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

Win32Error OpenWritableFile(std::u16string_view path, int flags, WritableFile& out) {
  if (Win32Error injected = InjectedFault(fault::kFileOpen, path)) return injected;
  std::string host;
  if (Win32Error error = ToHost(path, host)) return error;
  // Emptied only once the share modes allow writing.
  const int fd = Restarting([&] { return open(host.c_str(), O_WRONLY | O_CLOEXEC | (flags & ~O_TRUNC), 0666); });
  if (fd < 0) {
    if (errno == EEXIST) return ERROR_FILE_EXISTS;
    return errno == EISDIR ? ERROR_ACCESS_DENIED : HostError(errno, host);
  }
  WritableFile file;
  file.fd_ = fd;
  UniqueFd lock = OpenLockDescriptor(fd);
  if (lock.IsValid()) {
    if (Win32Error shared = TakeShareLock(lock.Get(), ShareLock::Writer)) return shared;
    file.lockFd_ = lock.Release();
  }
  if ((flags & O_TRUNC) != 0 && Restarting([&] { return ftruncate(fd, 0); }) != 0) return Win32ErrorFromErrno(errno);
  file.path_ = std::u16string(path);
  out = std::move(file);
  return ERROR_SUCCESS;
}

Win32Error OpenFileForWriting(std::u16string_view path, CreateDisposition disposition,
                              WritableFile& out) {
  return OpenWritableFile(path, OpenFlags(disposition), out);
}

ReadableFile::~ReadableFile() { Close(); }

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void ReadableFile::Close() {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

Win32Error ReadableFile::Read(std::size_t count, std::string& bytes) {
  bytes.clear();
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (Win32Error injected = InjectedFault(fault::kFileRead, path_)) return injected;
  bytes.resize(count);
  const ssize_t n = Restarting([&] { return read(fd_, bytes.data(), count); });
  if (n < 0) {
    bytes.clear();
    return Win32ErrorFromErrno(errno);
  }
  bytes.resize(static_cast<std::size_t>(n));
  return ERROR_SUCCESS;
}

Win32Error ReadableFile::Seek(std::uint64_t position) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (Win32Error injected = InjectedFault(fault::kFileRead, path_)) return injected;
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return ERROR_INVALID_PARAMETER;
  return lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0 ? Win32ErrorFromErrno(errno) : ERROR_SUCCESS;
}

Win32Error OpenFileForReading(std::u16string_view path, FileShare share, ReadableFile& out) {
  if (Win32Error injected = InjectedFault(fault::kFileOpen, path)) return injected;
  std::string host;
  if (Win32Error error = ToHost(path, host)) return error;
  UniqueFd fd;
  if (Win32Error error = OpenRegularHostFile(host, &fd)) return error;
  if (share == FileShare::Read) {
    if (Win32Error shared = TakeShareLock(fd.Get(), ShareLock::DenyWrite)) return shared;
  }
  ReadableFile file;
  file.fd_ = fd.Release();
  file.path_ = std::u16string(path);
  out = std::move(file);
  return ERROR_SUCCESS;
}

Win32Error QueryFileAttributeData(std::u16string_view path, LinkFollowing links, FileAttributeData& out) {
  if (Win32Error injected = InjectedFault(fault::kFileStatus, path)) return injected;
  std::string host;
  if (Win32Error error = ToHost(path, host)) return error;
  struct stat st {};
  const int result = links == LinkFollowing::Follow ? stat(host.c_str(), &st) : lstat(host.c_str(), &st);
  if (result != 0) return HostError(errno, host);
  out.type = TypeOf(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.lastWriteTime = UnixSecondsToFileTime(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 100;
  return ERROR_SUCCESS;
}

Win32Error ReplaceFileByRename(std::u16string_view from, std::u16string_view to) {
  if (Win32Error injected = InjectedFault(fault::kFileRename, from, to)) return injected;
  std::string hostFrom, hostTo;
  if (Win32Error error = ToHost(from, hostFrom)) return error;
  if (Win32Error error = ToHost(to, hostTo)) return error;
  struct stat st {};
  if (lstat(hostFrom.c_str(), &st) != 0) return HostError(errno, hostFrom);
  // The host would let a folder replace an empty folder; the platform never
  // replaces a folder.
  if (stat(hostTo.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (Win32Error shared = CheckDeleteAllowed(hostFrom.c_str())) return shared;
  if (Win32Error shared = CheckDeleteAllowed(hostTo.c_str())) return shared;
  if (rename(hostFrom.c_str(), hostTo.c_str()) != 0) {
    // The platform refuses to replace a folder: EISDIR, ENOTEMPTY, EEXIST.
    if (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) return ERROR_ACCESS_DENIED;
    return HostError(errno, hostTo);
  }
  return ERROR_SUCCESS;
}

Win32Error FlushFolder(std::u16string_view path) {
  if (Win32Error injected = InjectedFault(fault::kDirFlush, path)) return injected;
  std::string host;
  if (Win32Error error = ToHost(path, host)) return error;
  const int fd = Restarting([&] { return open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) {
    if (errno == ENOTDIR && !IsFolder(host) && IsFolder(ParentOf(host))) return ERROR_DIRECTORY;
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : HostError(errno, host);
  }
  const Win32Error result = fsync(fd) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  close(fd);
  return result;
}

namespace {

// mkdir -p of a host path: parents first, an existing folder is fine.
Win32Error MakeFolders(const std::string& host, bool last) {
  if (mkdir(host.c_str(), 0777) == 0) return ERROR_SUCCESS;
  const int error = errno;
  if (error == EEXIST) {
    if (IsFolder(host)) return ERROR_SUCCESS;
    return last ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND;
  }
  if (error != ENOENT || host == "/") return HostError(error, host);
  if (Win32Error parent = MakeFolders(ParentOf(host), false)) return parent;
  if (mkdir(host.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(host))) return ERROR_SUCCESS;
  return HostError(errno, host);
}

}  // namespace

Win32Error CreateFolderTree(std::u16string_view path) {
  if (Win32Error injected = InjectedFault(fault::kDirCreate, path)) return injected;
  std::string host;
  if (Win32Error error = ToHost(path, host)) return error;
  return MakeFolders(host, true);
}

Win32Error RemoveFile(std::u16string_view path) {
  if (Win32Error injected = InjectedFault(fault::kFileDelete, path)) return injected;
  std::string host;
  if (Win32Error error = ToHost(path, host)) return error;
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0) return HostError(errno, host);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (Win32Error shared = CheckDeleteAllowed(host.c_str())) return shared;
  return unlink(host.c_str()) == 0 ? ERROR_SUCCESS : HostError(errno, host);
}

Win32Error ListFolder(std::u16string_view path, std::vector<FolderEntry>& out) {
  if (Win32Error injected = InjectedFault(fault::kDirList, path)) return injected;
  std::string host;
  if (Win32Error error = ToHost(path, host)) return error;
  DIR* folder = opendir(host.c_str());
  if (folder == nullptr) {
    const int error = errno;
    struct stat st {};
    if (error == ENOTDIR && stat(host.c_str(), &st) == 0) return ERROR_DIRECTORY;
    return error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(error);
  }
  std::vector<FolderEntry> entries;
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    FolderEntry item;
    // A host name that is not UTF-8 shows with U+FFFD; such a file cannot be
    // named by a Windows path.
    item.name = Utf8ToUtf16(name);
    struct stat st {};
    if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) item.type = TypeOf(st.st_mode);
    entries.push_back(std::move(item));
    errno = 0;
  }
  const int readError = errno;
  closedir(folder);
  if (readError != 0) return Win32ErrorFromErrno(readError);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  out = std::move(entries);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
