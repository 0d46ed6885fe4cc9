// The stand-in's mapping of host accounts to SIDs: host root runs as
// LocalSystem and owns files as BUILTIN\Administrators; every other host
// account is a local user SID.
#pragma once

#include <cstdint>

#include "platform/sid.h"

namespace quill::platform {

// The SID of a host account other than root: S-1-5-21-1000-1000-1000-<uid>.
Sid HostUserSid(std::uint32_t uid);

// The SID of the account this process runs as (GetTokenInformation with
// TokenUser): LocalSystem for host root, HostUserSid otherwise.
Sid CurrentProcessUserSid();
// The host account of this process's token (its effective uid).
std::uint32_t CurrentProcessUid();

}  // namespace quill::platform
