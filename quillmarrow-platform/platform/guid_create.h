// CoCreateGuid: a fresh random GUID (version 4, RFC 4122 variant).
//
// Real: the bytes come from the host's random source (libcrypto). A test
// makes the call fail with a ScopedFault of guid_fault::kCreate (the Win32
// error comes back as its HRESULT).
#pragma once

#include <string_view>

#include "platform/guid.h"
#include "platform/status.h"

namespace quill::platform {

namespace guid_fault {
inline constexpr std::string_view kCreate = "guid.create";
}

// S_OK with *guid set, or the failure's HRESULT with *guid unchanged.
HRESULT CoCreateGuid(Guid* guid);

}  // namespace quill::platform
