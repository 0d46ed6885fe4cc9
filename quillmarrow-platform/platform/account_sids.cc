#include "platform/account_sids.h"

#include <unistd.h>

namespace quill::platform {

Sid HostUserSid(std::uint32_t uid) {
  return Sid::Make(SECURITY_NT_AUTHORITY, {21, 1000, 1000, 1000, uid});
}

Sid CurrentProcessUserSid() {
  const uid_t uid = geteuid();
  return uid == 0 ? LocalSystemSid() : HostUserSid(uid);
}

}  // namespace quill::platform
