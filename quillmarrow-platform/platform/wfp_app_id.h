// FwpmGetAppIdFromFileName0: the application id that the filtering engine's
// ALE_APP_ID condition compares, for the file of a drive-letter path.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

// `appId` gets the file's device-form path (\device\harddiskvolume3\dir\app.exe
// for C:\Dir\App.exe, through the volume table of platform/volumes.h, "." and
// ".." resolved), lower-cased, as UTF-16LE bytes with the terminating NUL.
// Answers S_OK, E_INVALIDARG for an empty name, or HRESULT_FROM_WIN32 of the
// file status error (ERROR_FILE_NOT_FOUND for a missing file,
// ERROR_PATH_NOT_FOUND for a path on no drive, ...); `appId` is then unchanged.
HRESULT GetAppIdFromFileName(std::u16string_view fileName, std::vector<std::uint8_t>& appId);

// The application id of a path already in device form: lower-cased, as
// UTF-16LE bytes with the terminating NUL (what ALE_APP_ID carries).
std::vector<std::uint8_t> AppIdFromDevicePath(std::u16string_view devicePath);

}  // namespace quill::platform
