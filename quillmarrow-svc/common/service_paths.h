// The service data folder (ProgramData\Tallowmere\Quillmarrow) and its
// protection: both it and its parent must be plain directories owned by
// SYSTEM or Administrators with the protected access list
// "O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", checked at every start before
// anything is read from them.
#pragma once

#include <string>
#include <string_view>

#include "platform/folder_security.h"

namespace quill {

class ServicePaths {
 public:
  // The owner and access list applied to both folders.
  static constexpr std::u16string_view kDirectorySddl =
      u"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

  // ProgramData\Tallowmere\Quillmarrow as a Windows path. ProgramData comes
  // from the process environment only; when it is missing, empty or 260
  // characters or longer, throws HresultError 0x80070003 "ProgramData is
  // unavailable; refusing an alternate service data location". Pure function
  // of the environment; any thread.
  static std::u16string GetDataDirectory();

  // The maker folder: the parent of GetDataDirectory() (ProgramData\Tallowmere).
  static std::u16string GetMakerDirectory();

  // Creates or adopts makerFolder, then dataFolder (dataFolder inside
  // makerFolder), and leaves both owned by Administrators with the protected
  // access list. A folder owned by someone else is removed and recreated when
  // empty and refused (E_ACCESSDENIED, "The folder <path> is owned by a user
  // account ...") when not, its content untouched. A link or a file at either
  // path is refused and never followed. Throws HresultError; the folders keep
  // whatever state they reached. Called once at start, before any worker.
  static void EnsureSecureDirectories(std::u16string_view makerFolder,
                                      std::u16string_view dataFolder);

  // Opens a folder without following links anywhere on its path. Throws the
  // Win32 error when it cannot be opened or queried, E_ACCESSDENIED "Service
  // data path is not a plain directory; refusing to use it" when it is a link
  // or not a directory.
  static platform::PathHandle OpenPlainDirectory(std::u16string_view path);

  // True when the open folder's owner is LocalSystem or Administrators; false
  // also when the owner cannot be read.
  static bool IsOwnedBySystemOrAdministrators(const platform::PathHandle& folder);

  // Makes the folder's owner and access list equal to the descriptor's,
  // leaving a folder that already matches untouched. Throws HresultError
  // "Failed to read service data directory security" or "Failed to secure
  // service data directory ACL" with the error.
  static void ApplyDirectorySecurity(const platform::PathHandle& folder,
                                     const platform::SecurityDescriptor& descriptor);
};

}  // namespace quill
