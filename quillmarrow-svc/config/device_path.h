// NT device paths (\Device\HarddiskVolume3\dir\app.exe) to drive-letter
// paths (C:\dir\app.exe) through the volume table.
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

// Every logical drive of `volumes` with the device name it maps to. Empty
// when the drive list does not fit the 512-character buffer the service
// reads it into.
std::vector<DriveDevice> BuildDriveDeviceMap(const platform::VolumeTable& volumes);

// The map of the process's volume table, built on first use (thread-safe)
// and kept until process exit.
const std::vector<DriveDevice>& ProcessDriveDeviceMap();

// `path` with the longest device name that begins it (compared without regard
// to case, and followed by a backslash or the end) replaced by its drive
// name; unchanged when no device name matches.
std::u16string DevicePathToDosPath(std::u16string_view path, const std::vector<DriveDevice>& map);

}  // namespace quill
