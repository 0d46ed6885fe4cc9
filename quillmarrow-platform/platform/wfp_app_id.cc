#include "platform/wfp_app_id.h"

#include "platform/files.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace quill::platform {

HRESULT GetAppIdFromFileName(std::u16string_view fileName, std::vector<std::uint8_t>& appId) {
  if (fileName.empty()) return E_INVALIDARG;
  const FileStatus status = QueryFileStatus(fileName);
  if (status.error != ERROR_SUCCESS) return HresultFromWin32(status.error);
  // The canonical drive-letter form names the volume by its letter first.
  const VolumeTable& volumes = VolumeTable::Current();
  std::string hostPath;
  if (Win32Error error = volumes.Resolve(fileName, hostPath); error != ERROR_SUCCESS) return HresultFromWin32(error);
  const auto windowsPath = volumes.ToWindowsPath(hostPath);
  const auto device = windowsPath ? volumes.DeviceNameOfDrive(windowsPath->substr(0, 2)) : std::nullopt;
  if (!device) return HresultFromWin32(ERROR_PATH_NOT_FOUND);
  std::u16string rest = windowsPath->substr(2);
  if (rest == u"\\") rest.clear();  // a drive's root is the device itself
  appId = AppIdFromDevicePath(*device + rest);
  return S_OK;
}

std::vector<std::uint8_t> AppIdFromDevicePath(std::u16string_view devicePath) {
  const std::u16string id = ToLower(devicePath);
  std::vector<std::uint8_t> appId;
  appId.reserve((id.size() + 1) * 2);
  for (char16_t unit : id) {
    appId.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    appId.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  appId.insert(appId.end(), {0, 0});
  return appId;
}

}  // namespace quill::platform
