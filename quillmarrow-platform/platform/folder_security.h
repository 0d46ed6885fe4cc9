// Folders opened without following links, and their owner and access list.
//
// Paths are Windows paths, mapped to the host through the volume table. Every
// call walks the path one component at a time from the host root without
// following a symbolic link anywhere on the way (a link component fails the
// call, a link as the last component is opened as the link itself).
//
// The host has owners and mode bits, not access lists. The stand-in maps them:
// - owner: host root is BUILTIN\Administrators (S-1-5-32-544); any other
//   account is the user SID of HostUserSid(uid) (platform/account_sids.h);
// - access list: mode 0700 with root as owner reads back as the protected
//   list (A;OICI;FA;;;SY)(A;OICI;FA;;;BA); any other mode reads back as an
//   unprotected (inherited) list: SY full access, the owner with its mode
//   bits, and BUILTIN\Users (S-1-5-32-545) with the group and other bits.
// Applying an access list accepts only a protected list whose entries grant
// SY or BA full access to a root-owned folder (mode 0700); anything else is
// ERROR_NOT_SUPPORTED, so a caller never believes it set what the host cannot
// hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/account_sids.h"
#include "platform/device_io_codes.h"
#include "platform/status.h"

namespace quill::platform {

inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;

inline constexpr std::uint8_t OBJECT_INHERIT_ACE = 0x01;
inline constexpr std::uint8_t CONTAINER_INHERIT_ACE = 0x02;

// One access-allowed entry of an access list.
struct AccessAllowedEntry {
  std::uint8_t flags = 0;  // OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE
  std::uint32_t mask = 0;  // FILE_* rights
  Sid sid;
  friend bool operator==(const AccessAllowedEntry& a, const AccessAllowedEntry& b) {
    return a.flags == b.flags && a.mask == b.mask && a.sid == b.sid;
  }
};

// Owner, group and access list of a file-system object. Two descriptors'
// access lists are equal exactly when their entries are equal in order.
struct SecurityDescriptor {
  std::optional<Sid> owner;  // empty: no owner
  std::optional<Sid> group;
  bool daclPresent = false;
  bool daclProtected = false;  // SE_DACL_PROTECTED: no inherited entries
  std::vector<AccessAllowedEntry> dacl;
};

// ConvertStringSecurityDescriptorToSecurityDescriptorW (revision 1) for the
// forms "O:<sid>", "G:<sid>", "D:[P](A;<flags>;<rights>;;;<sid>)...", where a
// SID is SY, BA, BU, IU (INTERACTIVE, S-1-5-4) or "S-1-...", flags a run of
// OI and CI, rights FA, FR, FW, FX, the generic GA, GR, GW (kept as generic
// bits) or a 0x number. ERROR_INVALID_PARAMETER for anything else.
Win32Error SecurityDescriptorFromSddl(std::u16string_view sddl, SecurityDescriptor& out);

// An open file-system object; move-only owner of its host descriptor.
class PathHandle {
 public:
  PathHandle() = default;
  ~PathHandle();
  PathHandle(PathHandle&& other) noexcept;
  PathHandle& operator=(PathHandle&& other) noexcept;
  PathHandle(const PathHandle&) = delete;
  PathHandle& operator=(const PathHandle&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // Host descriptor, for the platform's own use.
  int NativeHandle() const { return fd_; }
  explicit PathHandle(int fd) : fd_(fd) {}

 private:
  int fd_ = -1;
};

// CreateFileW with FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
// OPEN_EXISTING: opens a folder, file or link at the path without following
// it. ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing,
// ERROR_CANT_RESOLVE_FILENAME when a folder on the way is a link.
Win32Error OpenWithoutFollowing(std::u16string_view path, PathHandle& out);

// GetFileInformationByHandle's attributes: FILE_ATTRIBUTE_DIRECTORY for a
// folder, FILE_ATTRIBUTE_REPARSE_POINT for a link, FILE_ATTRIBUTE_NORMAL for
// anything else.
Win32Error QueryAttributes(const PathHandle& handle, std::uint32_t& attributes);

// GetSecurityInfo (owner and DACL) of the open object, as mapped above.
Win32Error QuerySecurity(const PathHandle& handle, SecurityDescriptor& out);

// SetSecurityInfo with the owner and a protected DACL on an open folder.
Win32Error SetOwnerAndProtectedDacl(const PathHandle& handle, const Sid& owner,
                                    const std::vector<AccessAllowedEntry>& dacl);

// CreateDirectoryW with the descriptor: the parent must exist;
// ERROR_ALREADY_EXISTS when anything (a link too) is at the path.
Win32Error CreateDirectoryWithSecurity(std::u16string_view path,
                                       const SecurityDescriptor& descriptor);

// RemoveDirectoryW: removes an empty folder (not a link); ERROR_DIR_NOT_EMPTY
// when it holds anything.
Win32Error RemoveEmptyDirectory(std::u16string_view path);

}  // namespace quill::platform
