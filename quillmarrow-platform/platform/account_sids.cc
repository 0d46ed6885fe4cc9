#include "platform/account_sids.h"

#include <unistd.h>

namespace quill::platform {

Sid HostUserSid(std::uint32_t uid) {
  return Sid::Make(SECURITY_NT_AUTHORITY, {21, 1000, 1000, 1000, uid});
}

std::uint32_t CurrentProcessUid() { return geteuid(); }

Sid CurrentProcessUserSid() {
  const uid_t uid = geteuid();
  return uid == 0 ? LocalSystemSid() : HostUserSid(uid);
}

}  // namespace quill::platform
