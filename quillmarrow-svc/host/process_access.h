// Lets the service's clients open its process to see that it still runs.
#pragma once

#include "platform/status.h"

namespace quill {

// Merges one explicit entry (SYNCHRONIZE, grant, no inheritance, Authenticated
// Users) into the DACL of the own process object. A process without a DACL
// needs no grant. The Win32 error of the first step that fails, else 0.
platform::Win32Error GrantSynchronizeToAuthenticatedUsers();

}  // namespace quill
