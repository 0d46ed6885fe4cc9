// "--cleanup-user-data": what the program left in every user profile (the
// per-user folders of the desktop program and the browser host, the desktop
// program's crash dumps) and in every loaded user hive (the key
// Software\Tallowmere\Quillmarrow).
#pragma once

#include <array>
#include <string_view>

#include "platform/status.h"

namespace quill {

// Below a profile folder, in the order they are removed.
inline constexpr std::array<std::u16string_view, 6> kUserDataFolders = {
    u"AppData\\Roaming\\com.tallowmere.quillmarrow", u"AppData\\Roaming\\mere.tallow.quillmarrow",
    u"AppData\\Local\\com.tallowmere.quillmarrow",   u"AppData\\Local\\mere.tallow.quillmarrow",
    u"AppData\\Local\\Tallowmere\\Quillmarrow",      u"AppData\\Local\\Temp\\Tallowmere\\Quillmarrow",
};
// Removed after them when they are left empty.
inline constexpr std::array<std::u16string_view, 2> kMakerFolders = {u"AppData\\Local\\Tallowmere",
                                                                     u"AppData\\Local\\Temp\\Tallowmere"};
inline constexpr std::u16string_view kCrashDumpFolder = u"AppData\\Local\\CrashDumps";

// CleanupUserFolders: the per-user folders, the crash dumps, then the
// emptied maker folders of one profile folder: the first folder error, else
// the crash dumps' result.
//
// CleanupUserData: every profile, each folder cleaned once (paths compared
// in lower case), and each loaded hive: the first error in the order profile
// 1 folders, profile 1 registry, profile 2 folders, ...; 0 when all went
// well. `cleanFolders` is CleanupUserFolders but for tests that count its
// calls.
using ProfileFolderCleaner = platform::Win32Error (*)(std::u16string_view profileFolder);
platform::Win32Error CleanupUserFolders(std::u16string_view profileFolder);
platform::Win32Error CleanupUserData(ProfileFolderCleaner cleanFolders = CleanupUserFolders);

// The files "quillui*.dmp" (any letter case) of the profile's crash-dump
// folder; 0 when there is no such folder.
platform::Win32Error CleanupUiCrashDumps(std::u16string_view profileFolder);

}  // namespace quill
