#include "common/dos_device_path.h"

#include "platform/text.h"

namespace quill {

namespace {

// GetLogicalDriveStringsW is given a buffer of this many characters; a drive
// list that needs more (each string and the final terminator included) is
// treated as a failure.
constexpr std::size_t kDriveStringsBufferChars = 512;

bool FitsDriveBuffer(const std::vector<std::u16string>& drives) {
  std::size_t needed = 1;
  for (const std::u16string& drive : drives) needed += drive.size() + 1;
  return needed <= kDriveStringsBufferChars;
}

bool BeginsWithDevice(std::u16string_view path, std::u16string_view device) {
  if (device.empty() || path.size() < device.size()) return false;
  if (!platform::EqualsOrdinalIgnoreCase(path.substr(0, device.size()), device)) return false;
  return path.size() == device.size() || path[device.size()] == u'\\';
}

}  // namespace

std::vector<DriveDevice> BuildDriveDeviceMap(const platform::VolumeTable& volumes) {
  const std::vector<std::u16string> drives = volumes.LogicalDriveStrings();
  std::vector<DriveDevice> map;
  if (!FitsDriveBuffer(drives)) return map;
  for (const std::u16string& drive : drives) {
    const std::u16string driveName = drive.substr(0, 2);
    if (auto device = volumes.DeviceNameOfDrive(driveName)) {
      map.push_back({driveName, std::move(*device)});
    }
  }
  return map;
}

const std::vector<DriveDevice>& ProcessDriveDeviceMap() {
  static const std::vector<DriveDevice> map = BuildDriveDeviceMap(platform::VolumeTable::Current());
  return map;
}

std::u16string DevicePathToDosPath(std::u16string_view path, const std::vector<DriveDevice>& map) {
  const DriveDevice* best = nullptr;
  for (const DriveDevice& entry : map) {
    if (!BeginsWithDevice(path, entry.deviceName)) continue;
    if (best == nullptr || entry.deviceName.size() > best->deviceName.size()) best = &entry;
  }
  if (best == nullptr) return std::u16string(path);
  return best->driveName + std::u16string(path.substr(best->deviceName.size()));
}

std::u16string NtPathToDosPath(std::u16string_view path) {
  if (!path.starts_with(u'\\')) return std::u16string(path);
  return DevicePathToDosPath(path, ProcessDriveDeviceMap());
}

}  // namespace quill
