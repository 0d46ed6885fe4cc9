#include "platform/folder_security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/device_io_codes.h"
#include "platform/host_path.h"
#include "platform/volumes.h"
#include "platform/posix_error.h"
#include "platform/text.h"

namespace quill::platform {

namespace {

constexpr mode_t kProtectedMode = 0700;
constexpr std::uint8_t kInheritBoth = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// ---- SDDL ----------------------------------------------------------------

std::optional<Sid> ParseSddlSid(std::u16string_view text) {
  if (text == u"SY") return LocalSystemSid();
  if (text == u"BA") return BuiltinAdministratorsSid();
  if (text == u"BU") return BuiltinUsersSid();
  if (text == u"IU") return Sid::FromText(u"S-1-5-4");
  if (text.starts_with(u"S-")) return Sid::FromText(text);
  return std::nullopt;
}

std::optional<std::uint32_t> ParseSddlRights(std::u16string_view text) {
  if (text == u"FA") return FILE_ALL_ACCESS;
  if (text == u"FR") return FILE_GENERIC_READ;
  if (text == u"FW") return FILE_GENERIC_WRITE;
  if (text == u"FX") return FILE_GENERIC_EXECUTE;
  if (text == u"GA") return GENERIC_ALL;
  if (text == u"GR") return GENERIC_READ;
  if (text == u"GW") return GENERIC_WRITE;
  if (text.size() > 2 && text.starts_with(u"0x") && text.size() <= 10) {
    std::uint32_t mask = 0;
    for (const char16_t unit : text.substr(2)) {
      const int digit = unit >= u'0' && unit <= u'9'   ? unit - u'0'
                        : unit >= u'a' && unit <= u'f' ? unit - u'a' + 10
                        : unit >= u'A' && unit <= u'F' ? unit - u'A' + 10
                                                       : -1;
      if (digit < 0) return std::nullopt;
      mask = mask * 16 + static_cast<std::uint32_t>(digit);
    }
    return mask;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> ParseSddlAceFlags(std::u16string_view text) {
  std::uint8_t flags = 0;
  for (; text.size() >= 2; text.remove_prefix(2)) {
    const std::u16string_view flag = text.substr(0, 2);
    if (flag == u"OI") {
      flags |= OBJECT_INHERIT_ACE;
    } else if (flag == u"CI") {
      flags |= CONTAINER_INHERIT_ACE;
    } else {
      return std::nullopt;
    }
  }
  if (!text.empty()) return std::nullopt;
  return flags;
}

// "A;<flags>;<rights>;;;<sid>" (the parentheses already removed).
std::optional<AccessAllowedEntry> ParseSddlAce(std::u16string_view text) {
  std::u16string_view fields[6];
  for (int i = 0; i < 5; ++i) {
    const std::size_t semicolon = text.find(u';');
    if (semicolon == std::u16string_view::npos) return std::nullopt;
    fields[i] = text.substr(0, semicolon);
    text.remove_prefix(semicolon + 1);
  }
  fields[5] = text;
  if (fields[0] != u"A" || !fields[3].empty() || !fields[4].empty()) return std::nullopt;
  const auto flags = ParseSddlAceFlags(fields[1]);
  const auto rights = ParseSddlRights(fields[2]);
  const auto sid = ParseSddlSid(fields[5]);
  if (!flags || !rights || !sid) return std::nullopt;
  return AccessAllowedEntry{*flags, *rights, *sid};
}

bool ParseSddlDacl(std::u16string_view text, SecurityDescriptor& out) {
  out.daclPresent = true;
  if (text.starts_with(u"P")) {
    out.daclProtected = true;
    text.remove_prefix(1);
  }
  while (!text.empty()) {
    if (text.front() != u'(') return false;
    const std::size_t close = text.find(u')');
    if (close == std::u16string_view::npos) return false;
    auto entry = ParseSddlAce(text.substr(1, close - 1));
    if (!entry) return false;
    out.dacl.push_back(std::move(*entry));
    text.remove_prefix(close + 1);
  }
  return true;
}

// The text of one "X:" part, up to the next tag outside parentheses.
std::u16string_view TakePart(std::u16string_view& text) {
  std::size_t end = 2;
  int depth = 0;
  for (; end < text.size(); ++end) {
    const char16_t unit = text[end];
    if (unit == u'(') ++depth;
    if (unit == u')') --depth;
    const bool tag = unit == u'O' || unit == u'G' || unit == u'D' || unit == u'S';
    if (depth == 0 && tag && end + 1 < text.size() && text[end + 1] == u':') break;
  }
  const std::u16string_view part = text.substr(2, end - 2);
  text.remove_prefix(end);
  return part;
}

// ---- host owner and mode ---------------------------------------------------

std::uint32_t RightsForBits(mode_t bits) {
  if ((bits & 7) == 7) return FILE_ALL_ACCESS;
  std::uint32_t mask = 0;
  if (bits & 4) mask |= FILE_GENERIC_READ;
  if (bits & 2) mask |= FILE_GENERIC_WRITE;
  if (bits & 1) mask |= FILE_GENERIC_EXECUTE;
  return mask;
}

Sid SidForOwner(uid_t uid) { return uid == 0 ? BuiltinAdministratorsSid() : HostUserSid(uid); }

// The host account of an owner SID, or nothing for one the host cannot hold.
std::optional<uid_t> UidForOwner(const Sid& owner) {
  if (owner == BuiltinAdministratorsSid() || owner == LocalSystemSid()) return 0;
  if (owner.SubAuthorityCount() == 5 && owner.IdentifierAuthority() == SECURITY_NT_AUTHORITY &&
      owner == HostUserSid(owner.SubAuthority(4))) {
    return owner.SubAuthority(4);
  }
  return std::nullopt;
}

bool HasAccessListAttribute(int directoryFd) {
  return fgetxattr(directoryFd, "system.posix_acl_access", nullptr, 0) > 0 ||
         fgetxattr(directoryFd, "system.posix_acl_default", nullptr, 0) > 0;
}

// A descriptor for the directory that `fd` (any kind of descriptor) names.
int ReopenDirectory(int fd) { return openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

Win32Error ApplyToDirectory(int directoryFd, const Sid& owner,
                            const std::vector<AccessAllowedEntry>& dacl) {
  const std::optional<uid_t> uid = UidForOwner(owner);
  if (!uid) return ERROR_NOT_SUPPORTED;
  mode_t mode = 0;
  for (const AccessAllowedEntry& entry : dacl) {
    const bool rootAccount = entry.sid == LocalSystemSid() || entry.sid == BuiltinAdministratorsSid();
    if (!rootAccount || entry.mask != FILE_ALL_ACCESS || *uid != 0) return ERROR_NOT_SUPPORTED;
    mode = kProtectedMode;
  }
  if (fchown(directoryFd, *uid, 0) != 0 || fchmod(directoryFd, mode) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (fremovexattr(directoryFd, name) != 0 && errno != ENODATA && errno != ENOTSUP) {
      return Win32ErrorFromErrno(errno);
    }
  }
  return ERROR_SUCCESS;
}

// The parent of the path's last component, opened without following links.
Win32Error OpenParent(std::u16string_view path, int& parentFd, std::string& name) {
  const std::optional<std::string> host = VolumeTable::Current().ToHostPath(path);
  if (!host) return ERROR_PATH_NOT_FOUND;
  return OpenParentWithoutFollowing(*host, parentFd, name);
}

}  // namespace

Win32Error SecurityDescriptorFromSddl(std::u16string_view sddl, SecurityDescriptor& out) {
  SecurityDescriptor result;
  while (!sddl.empty()) {
    if (sddl.size() < 2 || sddl[1] != u':') return ERROR_INVALID_PARAMETER;
    const char16_t tag = sddl[0];
    const std::u16string_view part = TakePart(sddl);
    if (tag == u'O' || tag == u'G') {
      auto sid = ParseSddlSid(part);
      if (!sid) return ERROR_INVALID_PARAMETER;
      (tag == u'O' ? result.owner : result.group) = *sid;
    } else if (tag != u'D' || !ParseSddlDacl(part, result)) {
      return ERROR_INVALID_PARAMETER;
    }
  }
  out = std::move(result);
  return ERROR_SUCCESS;
}

PathHandle::~PathHandle() { Close(); }

PathHandle::PathHandle(PathHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PathHandle& PathHandle::operator=(PathHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void PathHandle::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Win32Error OpenWithoutFollowing(std::u16string_view path, PathHandle& out) {
  int parent = -1;
  std::string name;
  const Win32Error walked = OpenParent(path, parent, name);
  if (walked != ERROR_SUCCESS) return walked;
  const int fd = openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  const int openError = errno;
  close(parent);
  if (fd < 0) return Win32ErrorFromErrno(openError);
  out = PathHandle(fd);
  return ERROR_SUCCESS;
}

Win32Error QueryAttributes(const PathHandle& handle, std::uint32_t& attributes) {
  struct stat status {};
  if (fstat(handle.NativeHandle(), &status) != 0) return Win32ErrorFromErrno(errno);
  attributes = S_ISLNK(status.st_mode)   ? FILE_ATTRIBUTE_REPARSE_POINT
               : S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
                                         : FILE_ATTRIBUTE_NORMAL;
  return ERROR_SUCCESS;
}

Win32Error QuerySecurity(const PathHandle& handle, SecurityDescriptor& out) {
  struct stat status {};
  if (fstat(handle.NativeHandle(), &status) != 0) return Win32ErrorFromErrno(errno);
  bool extraEntries = false;
  if (S_ISDIR(status.st_mode)) {
    const int directory = ReopenDirectory(handle.NativeHandle());
    if (directory < 0) return Win32ErrorFromErrno(errno);
    extraEntries = HasAccessListAttribute(directory);
    close(directory);
  }
  SecurityDescriptor result;
  result.owner = SidForOwner(status.st_uid);
  result.group = SidForOwner(status.st_gid);
  result.daclPresent = true;
  const mode_t mode = status.st_mode & 07777;
  if (status.st_uid == 0 && mode == kProtectedMode && !extraEntries) {
    result.daclProtected = true;
    result.dacl = {{kInheritBoth, FILE_ALL_ACCESS, LocalSystemSid()},
                   {kInheritBoth, FILE_ALL_ACCESS, BuiltinAdministratorsSid()}};
  } else {
    result.dacl.push_back({kInheritBoth, FILE_ALL_ACCESS, LocalSystemSid()});
    if (const std::uint32_t owner = RightsForBits(mode >> 6)) {
      result.dacl.push_back({kInheritBoth, owner, SidForOwner(status.st_uid)});
    }
    if (const std::uint32_t others = RightsForBits((mode >> 3) | mode)) {
      result.dacl.push_back({kInheritBoth, others, BuiltinUsersSid()});
    }
  }
  out = std::move(result);
  return ERROR_SUCCESS;
}

Win32Error SetOwnerAndProtectedDacl(const PathHandle& handle, const Sid& owner,
                                    const std::vector<AccessAllowedEntry>& dacl) {
  const int directory = ReopenDirectory(handle.NativeHandle());
  if (directory < 0) return errno == ENOTDIR ? ERROR_NOT_SUPPORTED : Win32ErrorFromErrno(errno);
  const Win32Error result = ApplyToDirectory(directory, owner, dacl);
  close(directory);
  return result;
}

Win32Error CreateDirectoryWithSecurity(std::u16string_view path,
                                       const SecurityDescriptor& descriptor) {
  int parent = -1;
  std::string name;
  const Win32Error walked = OpenParent(path, parent, name);
  if (walked != ERROR_SUCCESS) return walked;
  Win32Error result = ERROR_SUCCESS;
  if (mkdirat(parent, name.c_str(), kProtectedMode) != 0) {
    result = Win32ErrorFromErrno(errno);
  } else if (descriptor.owner && descriptor.daclPresent) {
    const int directory = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    result = directory < 0 ? Win32ErrorFromErrno(errno)
                           : ApplyToDirectory(directory, *descriptor.owner, descriptor.dacl);
    if (directory >= 0) close(directory);
    // The folder is created with its descriptor or not at all.
    if (result != ERROR_SUCCESS) unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }
  close(parent);
  return result;
}

Win32Error RemoveEmptyDirectory(std::u16string_view path) {
  int parent = -1;
  std::string name;
  const Win32Error walked = OpenParent(path, parent, name);
  if (walked != ERROR_SUCCESS) return walked;
  const int removed = unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  const int removeError = errno;
  close(parent);
  if (removed == 0) return ERROR_SUCCESS;
  return removeError == ENOTDIR ? ERROR_DIRECTORY : Win32ErrorFromErrno(removeError);
}

}  // namespace quill::platform
