#include "host/process_access.h"

#include <optional>

#include "platform/process_security.h"
#include "platform/sid.h"

namespace quill {

platform::Win32Error GrantSynchronizeToAuthenticatedUsers() {
  std::optional<platform::Acl> dacl;
  if (const auto error = platform::ReadOwnProcessDacl(dacl); error != platform::ERROR_SUCCESS) {
    return error;
  }
  if (!dacl) return platform::ERROR_SUCCESS;
  const platform::Acl merged =
      platform::MergeGrantAccess(*dacl, platform::SYNCHRONIZE, platform::NO_INHERITANCE,
                                 platform::AuthenticatedUsersSid());
  return platform::WriteOwnProcessDacl(merged);
}

}  // namespace quill
