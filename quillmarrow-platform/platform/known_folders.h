// The shell's known folders that the system asks for.
#pragma once

#include <string>

#include "platform/status.h"

namespace quill::platform {

// SHGetKnownFolderPath(FOLDERID_ProgramData): the machine's common
// application-data folder. The value ProgramData of
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList
// with environment references expanded, else "C:\ProgramData" as on a default
// installation. S_OK, or the HRESULT of the registry's error (ERROR_BADDB for
// an unreadable registry file, ERROR_INVALID_DATA for a value that is not a
// string).
HRESULT GetCommonAppDataFolder(std::u16string& out);

// SHGetKnownFolderPath(FOLDERID_RoamingAppData) and (FOLDERID_LocalAppData):
// the signed-in user's roaming and local application-data folders. Simulated
// from the environment variables APPDATA and LOCALAPPDATA, which Windows sets
// from the same profile folder; a missing or empty variable is a user without
// a profile, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
HRESULT GetRoamingAppDataFolder(std::u16string& out);
HRESULT GetLocalAppDataFolder(std::u16string& out);

}  // namespace quill::platform
