#include "platform/folder_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/folder_security.h"
#include "platform/host_path.h"
#include "platform/posix_error.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace quill::platform {

namespace {

// One part of a path, in host form; nothing for a name that is not one part.
std::optional<std::string> PartName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return std::nullopt;
  for (const char16_t unit : name) {
    if (unit == u'\\' || unit == u'/' || unit == 0) return std::nullopt;
  }
  return Utf16ToUtf8(name);
}

// The entry's host name: as given when it exists, else the least in byte
// order of the entries equal to it without regard to case, else as given.
std::string EntryName(int folder, const std::string& given) {
  struct stat status {};
  if (fstatat(folder, given.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return given;
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return given;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return given;
  }
  const std::u16string wanted = Utf8ToUtf16(given);
  std::optional<std::string> match;
  while (const dirent* entry = readdir(entries)) {
    const std::string name(entry->d_name);
    if (EqualsOrdinalIgnoreCase(Utf8ToUtf16(name), wanted) && (!match || name < *match)) match = name;
  }
  closedir(entries);
  return match.value_or(given);
}

// Opens a folder below `parent` without following a link.
Win32Error OpenFolderAt(int parent, const std::string& name, UniqueFd& out) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    out.Reset(fd);
    return ERROR_SUCCESS;
  }
  const int error = errno;
  struct stat status {};
  if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
  }
  if (S_ISLNK(status.st_mode) || error == ELOOP) return ERROR_CANT_RESOLVE_FILENAME;
  if (error == ENOTDIR) return ERROR_DIRECTORY;
  return Win32ErrorFromErrno(error);
}

std::uint32_t AttributesOf(int folder, const std::string& name, const struct stat& status) {
  if (S_ISLNK(status.st_mode)) {
    struct stat target {};
    const bool toFolder = fstatat(folder, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (toFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  std::uint32_t attributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if ((status.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

}  // namespace

Win32Error FolderHandle::Open(std::u16string_view path, FolderHandle& out) {
  FolderHandle parent;
  std::u16string name;
  if (const Win32Error error = OpenParent(path, parent, name); error != ERROR_SUCCESS) return error;
  return parent.OpenChild(name, out);
}

Win32Error FolderHandle::OpenParent(std::u16string_view path, FolderHandle& parent, std::u16string& name) {
  std::string host;
  if (const Win32Error error = VolumeTable::Current().Resolve(path, host); error != ERROR_SUCCESS) return error;
  int fd = -1;
  std::string last;
  if (const Win32Error error = OpenParentWithoutFollowing(host, fd, last); error != ERROR_SUCCESS) return error;
  UniqueFd walked(fd);
  if (last.empty()) return ERROR_INVALID_NAME;
  // The walk opens with O_PATH; the entries are read through a real open.
  const int folder = openat(walked.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Win32ErrorFromErrno(errno);
  parent = FolderHandle(UniqueFd(folder));
  name = Utf8ToUtf16(last);
  return ERROR_SUCCESS;
}

Win32Error FolderHandle::OpenChild(std::u16string_view name, FolderHandle& out) const {
  const auto part = PartName(name);
  if (!part) return ERROR_INVALID_NAME;
  UniqueFd child;
  if (const Win32Error error = OpenFolderAt(fd_.Get(), EntryName(fd_.Get(), *part), child); error != ERROR_SUCCESS) {
    return error;
  }
  out = FolderHandle(std::move(child));
  return ERROR_SUCCESS;
}

Win32Error FolderHandle::ChildAttributes(std::u16string_view name, std::uint32_t& attributes) const {
  const auto part = PartName(name);
  if (!part) return ERROR_INVALID_NAME;
  const std::string entry = EntryName(fd_.Get(), *part);
  struct stat status {};
  if (fstatat(fd_.Get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Win32ErrorFromErrno(errno);
  attributes = AttributesOf(fd_.Get(), entry, status);
  return ERROR_SUCCESS;
}

Win32Error FolderHandle::OpenChildFile(std::u16string_view name, OpenFile& out) const {
  const auto part = PartName(name);
  if (!part) return ERROR_INVALID_NAME;
  const int fd = openat(fd_.Get(), EntryName(fd_.Get(), *part).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ERROR_CANT_RESOLVE_FILENAME : Win32ErrorFromErrno(errno);
  UniqueFd file(fd);
  // Non-blocking only for the open: a FIFO must not hold the caller there.
  const int flags = fcntl(file.Get(), F_GETFL);
  if (flags < 0 || fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Win32ErrorFromErrno(errno);
  out = OpenFile(std::move(file));
  return ERROR_SUCCESS;
}

Win32Error FolderHandle::CreateChildFile(std::u16string_view name, OpenFile& out) const {
  const auto part = PartName(name);
  if (!part) return ERROR_INVALID_NAME;
  const int fd = openat(fd_.Get(), part->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(errno);
  out = OpenFile(UniqueFd(fd));
  return ERROR_SUCCESS;
}

Win32Error FolderHandle::CreatePrivateChildFolder(std::u16string_view name, FolderHandle& out) const {
  const auto part = PartName(name);
  if (!part) return ERROR_INVALID_NAME;
  if (mkdirat(fd_.Get(), part->c_str(), 0700) != 0) {
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno);
  }
  UniqueFd child;
  if (const Win32Error error = OpenFolderAt(fd_.Get(), *part, child); error != ERROR_SUCCESS) return error;
  // The umask may have taken bits away, never added any; set exactly 0700.
  if (fchmod(child.Get(), 0700) != 0) return Win32ErrorFromErrno(errno);
  out = FolderHandle(std::move(child));
  return ERROR_SUCCESS;
}

Win32Error FolderHandle::RenameChild(std::u16string_view from, std::u16string_view to) const {
  const auto source = PartName(from);
  const auto target = PartName(to);
  if (!source || !target) return ERROR_INVALID_NAME;
  if (renameat(fd_.Get(), EntryName(fd_.Get(), *source).c_str(), fd_.Get(), EntryName(fd_.Get(), *target).c_str()) != 0) {
    return errno == EISDIR ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

Win32Error FolderHandle::SetChildReadOnly(std::u16string_view name, bool readOnly) const {
  const auto part = PartName(name);
  if (!part) return ERROR_INVALID_NAME;
  // Opened, never followed, so the mode changes on the entry that was named.
  const int fd = openat(fd_.Get(), EntryName(fd_.Get(), *part).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  const UniqueFd entry(fd);
  struct stat status {};
  if (fstat(entry.Get(), &status) != 0) return Win32ErrorFromErrno(errno);
  const mode_t mode = readOnly ? (status.st_mode & ~S_IWUSR) : (status.st_mode | S_IWUSR);
  return fchmod(entry.Get(), mode & 07777) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

Win32Error FolderHandle::Query(OpenFileInformation& out) const {
  if (!fd_.IsValid()) return ERROR_INVALID_HANDLE;
  return QueryOpenDescriptor(fd_.Get(), out);
}

Win32Error FolderHandle::List(std::vector<FolderChild>& out) const {
  const int listing = openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return Win32ErrorFromErrno(errno);
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    const int error = errno;
    close(listing);
    return Win32ErrorFromErrno(error);
  }
  std::vector<FolderChild> children;
  errno = 0;
  while (const dirent* entry = readdir(entries)) {
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (fstatat(dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      children.push_back({Utf8ToUtf16(name), AttributesOf(dirfd(entries), name, status)});
    }
    errno = 0;
  }
  const int readError = errno;
  closedir(entries);
  if (readError != 0) return Win32ErrorFromErrno(readError);
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  out = std::move(children);
  return ERROR_SUCCESS;
}

Win32Error FolderHandle::DeleteChildFile(std::u16string_view name) const {
  std::uint32_t attributes = 0;
  if (const Win32Error error = ChildAttributes(name, attributes); error != ERROR_SUCCESS) return error;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!link && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return ERROR_ACCESS_DENIED;
  const std::string entry = EntryName(fd_.Get(), *PartName(name));
  return unlinkat(fd_.Get(), entry.c_str(), 0) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

Win32Error FolderHandle::RemoveChildFolder(std::u16string_view name) const {
  std::uint32_t attributes = 0;
  if (const Win32Error error = ChildAttributes(name, attributes); error != ERROR_SUCCESS) return error;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const std::string entry = EntryName(fd_.Get(), *PartName(name));
  if (unlinkat(fd_.Get(), entry.c_str(), link ? 0 : AT_REMOVEDIR) == 0) return ERROR_SUCCESS;
  return errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : Win32ErrorFromErrno(errno);
}

}  // namespace quill::platform
