// The access check of a pipe's descriptor against a connecting client's host
// account, as the pipe's server end makes it when a client connects.
//
// Accounts: host root is LocalSystem (S-1-5-18) in BUILTIN\Administrators;
// any other uid N is HostUserSid(N) in BUILTIN\Users, INTERACTIVE (S-1-5-4),
// Authenticated Users and Everyone. Generic rights in the descriptor and in
// the requested access are mapped with the file generic mapping.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/device_io_codes.h"
#include "platform/folder_security.h"

namespace quill::platform {

// The descriptor of a new pipe: the SDDL text, or for an empty text the
// default one (full access for LocalSystem, Administrators and the creating
// account, read access for Everyone). ERROR_INVALID_PARAMETER for a text
// that is not valid.
Win32Error PipeSecurityDescriptor(std::u16string_view sddl, SecurityDescriptor* descriptor);

// The SIDs of the host account `uid`, user first.
std::vector<Sid> HostAccountSids(uid_t uid);

// Whether the descriptor grants `uid` every right of `desiredAccess`. A
// descriptor without a DACL grants everything.
bool PipeAccessAllowed(const SecurityDescriptor& descriptor, uid_t uid, std::uint32_t desiredAccess);

}  // namespace quill::platform
