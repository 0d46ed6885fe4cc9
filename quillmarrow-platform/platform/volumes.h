// The volume table: which host folder holds each drive of the simulated
// machine, and the one mapping between Windows paths and host paths that
// every path facility of the platform uses.
//
// The machine's table comes from the environment variable QUILL_ROOT: every
// sub-folder of it named by one upper-case letter is a drive ($QUILL_ROOT/C
// is C:). A drive's NT device name depends only on its letter:
// \Device\HarddiskVolumeN with N = 1 for A:, 3 for C:, 26 for Z:, so names
// stay stable whatever other drives exist. Without QUILL_ROOT the table is
// empty and every path is "path not found".
//
// Drive letters, device names and the names below a drive compare without
// regard to case, as on the platform, although the host's folders are case
// sensitive: a name is matched against its folder's entries when the host
// path as given does not exist.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

// The longest Windows path the platform accepts, in UTF-16 units.
inline constexpr std::size_t kMaxWindowsPathLength = 32767;

struct Volume {
  char16_t letter = 0;        // u'A' .. u'Z'
  std::u16string deviceName;  // \Device\HarddiskVolumeN
  std::string hostRoot;       // absolute host folder of the drive's root
};

class VolumeTable {
 public:
  // The empty table.
  VolumeTable() = default;
  // A table of the given volumes, ordered by letter. Host roots are made
  // lexically normal. Throws std::invalid_argument for a letter outside A-Z,
  // a relative host root, an empty device name, or a letter or device name
  // listed twice.
  explicit VolumeTable(std::vector<Volume> volumes);

  // Every single upper-case letter sub-folder of `machineRoot` (symbolic
  // links resolved) as a drive with the device name of its letter. The
  // empty table when the folder is missing.
  static VolumeTable FromMachineRoot(const std::string& machineRoot);

  // The process-wide table: the one a ScopedVolumeTableOverride installed,
  // otherwise FromMachineRoot($QUILL_ROOT), read once on first use.
  static const VolumeTable& Current();

  // \Device\HarddiskVolumeN of a drive letter (either case); empty for a
  // character that is not a letter.
  static std::u16string DeviceNameForLetter(char16_t letter);

  const std::vector<Volume>& Volumes() const { return volumes_; }

  // The host path of a Windows path. Accepted forms (separators \ or /):
  //   C:\a\b, \\?\C:\a\b, \??\C:\a\b, \Device\HarddiskVolume3\a\b,
  //   \\?\GLOBALROOT\Device\HarddiskVolume3\a\b.
  // "." parts are dropped and ".." parts go up within the volume.
  // Names ignore case (ordinal, EqualsOrdinalIgnoreCase): the host path as
  // given when it exists; otherwise each part is the entry of its folder that
  // equals it without regard to case (the least in byte order when several
  // do), or the part as given when none does, so that a new file can be made
  // in an existing folder. Reads the host's folders, so the answer follows
  // what exists at the time of the call.
  // Errors: ERROR_FILENAME_EXCED_RANGE for a path longer than
  // kMaxWindowsPathLength units; ERROR_PATH_NOT_FOUND for a relative or
  // drive-relative path (a\b, \a\b, C:a), a drive or device the table does
  // not have, or ".." above the volume's root, or a \\.\ device path;
  // ERROR_BAD_NETPATH for a UNC path; ERROR_INVALID_NAME for a part holding a
  // NUL, a control character, one of < > : " | ? *, or a lone surrogate.
  Win32Error Resolve(std::u16string_view windowsPath, std::string& hostPath) const;
  std::optional<std::string> ToHostPath(std::u16string_view windowsPath) const;

  // The drive-letter path (C:\a\b; C:\ for a root) of an absolute host path
  // on one of the volumes; nothing for a path on none, a name that is not
  // UTF-8, or a name holding a backslash.
  std::optional<std::u16string> ToWindowsPath(std::string_view hostPath) const;

  // QueryDosDeviceW of a drive name ("C:", either case): its device name, or
  // nothing for a drive the table does not have or a malformed name.
  std::optional<std::u16string> DeviceNameOfDrive(std::u16string_view driveName) const;

  // GetLogicalDriveStringsW: "A:\", "C:\", ... in letter order.
  std::vector<std::u16string> LogicalDriveStrings() const;

 private:
  const Volume* FindDevice(std::u16string_view deviceName) const;
  const Volume* FindLetter(char16_t letter) const;

  std::vector<Volume> volumes_;
};

// Installs a volume table as VolumeTable::Current() for the lifetime of the
// object and restores the previous one after. For tests: the table must
// outlive the override, and no other thread may use Current() across the
// change.
class ScopedVolumeTableOverride {
 public:
  explicit ScopedVolumeTableOverride(const VolumeTable& table);
  ~ScopedVolumeTableOverride();
  ScopedVolumeTableOverride(const ScopedVolumeTableOverride&) = delete;
  ScopedVolumeTableOverride& operator=(const ScopedVolumeTableOverride&) = delete;

 private:
  const VolumeTable* previous_;
};

}  // namespace quill::platform
