#include "platform/pipe_security.h"

#include <unistd.h>

#include <algorithm>

#include "platform/account_sids.h"

namespace quill::platform {

namespace {

Sid InteractiveSid() { return Sid::Make(5, {4}); }

Sid HostAccountUserSid(uid_t uid) { return uid == 0 ? LocalSystemSid() : HostUserSid(uid); }

}  // namespace

Win32Error PipeSecurityDescriptor(std::u16string_view sddl, SecurityDescriptor* descriptor) {
  if (!sddl.empty()) return SecurityDescriptorFromSddl(sddl, *descriptor);
  SecurityDescriptor result;
  result.daclPresent = true;
  result.dacl = {{0, GENERIC_ALL, LocalSystemSid()},
                 {0, GENERIC_ALL, BuiltinAdministratorsSid()},
                 {0, GENERIC_ALL, HostAccountUserSid(::geteuid())},
                 {0, GENERIC_READ, EveryoneSid()}};
  *descriptor = std::move(result);
  return ERROR_SUCCESS;
}

std::vector<Sid> HostAccountSids(uid_t uid) {
  if (uid == 0) return {LocalSystemSid(), BuiltinAdministratorsSid(), EveryoneSid(), AuthenticatedUsersSid()};
  return {HostUserSid(uid), BuiltinUsersSid(), InteractiveSid(), AuthenticatedUsersSid(), EveryoneSid()};
}

bool PipeAccessAllowed(const SecurityDescriptor& descriptor, uid_t uid, std::uint32_t desiredAccess) {
  if (!descriptor.daclPresent) return true;
  const std::vector<Sid> sids = HostAccountSids(uid);
  std::uint32_t granted = 0;
  for (const AccessAllowedEntry& entry : descriptor.dacl) {
    if (std::find(sids.begin(), sids.end(), entry.sid) != sids.end()) granted |= MapGenericFileRights(entry.mask);
  }
  const std::uint32_t wanted = MapGenericFileRights(desiredAccess);
  return (wanted & ~granted) == 0;
}

}  // namespace quill::platform
