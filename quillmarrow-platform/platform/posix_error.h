// The Win32 error for a host errno value, for the platform's own use: the
// stand-in reports failures with the codes the platform would give.
#pragma once

#include "platform/status.h"

namespace quill::platform {

Win32Error Win32ErrorFromErrno(int error);

}  // namespace quill::platform
