// NT device paths (\Device\HarddiskVolume3\dir\app.exe) to drive-letter
// paths (C:\dir\app.exe) through the volume table: the conversion that the
// firewall rules of the configuration and the image paths the driver
// reports share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.h"

namespace quill {

struct DriveDevice {
  std::u16string driveName;   // "C:"
  std::u16string deviceName;  // \Device\HarddiskVolume3
};

// Every logical drive of `volumes` with the first device name it maps to
// (GetLogicalDriveStringsW, QueryDosDeviceW), in drive order. Empty when the
// drive list does not fit the 512-character buffer it is read into.
std::vector<DriveDevice> BuildDriveDeviceMap(const platform::VolumeTable& volumes);

// The map of the process's volume table, built on the first call
// (thread-safe) and never refreshed: a drive mounted later is not known.
const std::vector<DriveDevice>& ProcessDriveDeviceMap();

// `path` with the longest device name that begins it (compared without regard
// to case, and followed by a backslash or the end) replaced by its drive
// name; among equally long names the first wins. Unchanged when none matches.
std::u16string DevicePathToDosPath(std::u16string_view path, const std::vector<DriveDevice>& map);

// DevicePathToDosPath over ProcessDriveDeviceMap(); an empty path, or one that
// does not begin with a backslash, comes back unchanged without building the
// map. Any thread.
std::u16string NtPathToDosPath(std::u16string_view path);

}  // namespace quill
