#include "platform/pipe_security.h"

#include <unistd.h>

#include <algorithm>

#include "platform/account_sids.h"

namespace quill::platform {

namespace {

constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericAll = 0x10000000;

Sid InteractiveSid() { return Sid::Make(5, {4}); }

Sid HostAccountUserSid(uid_t uid) { return uid == 0 ? LocalSystemSid() : HostUserSid(uid); }

}  // namespace

Win32Error PipeSecurityDescriptor(std::u16string_view sddl, SecurityDescriptor* descriptor) {
  if (!sddl.empty()) return SecurityDescriptorFromSddl(sddl, *descriptor);
  SecurityDescriptor result;
  result.daclPresent = true;
  result.dacl = {{0, kGenericAll, LocalSystemSid()},
                 {0, kGenericAll, BuiltinAdministratorsSid()},
                 {0, kGenericAll, HostAccountUserSid(::geteuid())},
                 {0, kGenericRead, EveryoneSid()}};
  *descriptor = std::move(result);
  return ERROR_SUCCESS;
}

std::uint32_t MapGenericFileRights(std::uint32_t mask) {
  std::uint32_t mapped = mask & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
  if (mask & kGenericRead) mapped |= FILE_GENERIC_READ;
  if (mask & kGenericWrite) mapped |= FILE_GENERIC_WRITE;
  if (mask & kGenericExecute) mapped |= FILE_GENERIC_EXECUTE;
  if (mask & kGenericAll) mapped |= FILE_ALL_ACCESS;
  return mapped;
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
