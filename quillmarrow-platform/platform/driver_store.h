// The machine's driver store: DiInstallDriverW and DiUninstallDriverW of a
// driver package named by its INF file (platform/inf_file.h), without a
// parent window or flags.
//
// The INF subset read: [Version] with Signature "$Windows NT$" (else
// ERROR_WRONG_INF_STYLE); [DefaultInstall] (else ERROR_SECTION_NOT_FOUND)
// whose CopyFiles name sections of plain file names; [DestinationDirs] whose
// entries (or DefaultDestDir) must be 12, the drivers folder;
// [DefaultInstall.Services] with "AddService = name, flags, section", the
// section holding ServiceType = 1 (a kernel driver), StartType = 2, 3 or 4 and
// ServiceBinary = %12%\<one of the copied files>. Anything else of the
// subset that is missing or malformed is ERROR_LINE_NOT_FOUND or
// ERROR_GENERAL_SYNTAX; other destinations or start types ERROR_NOT_SUPPORTED;
// a file name with a separator, a control character or one of : * ? " < > |
// ERROR_INVALID_NAME. Nothing is written before the whole package checks out.
//
// Install: the INF and its files (read from the INF's folder) go to
// C:\Windows\System32\DriverStore\FileRepository\<inf name in lower case>,
// the files also to C:\Windows\System32\drivers, and each service is created
// in the service manager (platform/service_control.h; a service that exists
// already is kept). Removal: the package of that INF name is looked up in the
// store (ERROR_NOT_FOUND when it is not there), its services deleted (ERROR_BUSY
// while one runs: nothing is removed), then its files. The stand-in never
// needs a restart.
#pragma once

#include <string_view>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::u16string_view kDriverStoreFolder = u"C:\\Windows\\System32\\DriverStore\\FileRepository";
inline constexpr std::u16string_view kDriversFolder = u"C:\\Windows\\System32\\drivers";

// `infPath` is a full Windows path.
Win32Error InstallDriverPackage(std::u16string_view infPath, bool& needReboot);
Win32Error UninstallDriverPackage(std::u16string_view infPath, bool& needReboot);

}  // namespace quill::platform
