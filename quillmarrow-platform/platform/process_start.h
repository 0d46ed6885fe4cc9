// CreateProcessW of a program by its Windows path with an argument list,
// quoted so that the child's standard parsing gives back exactly
// `arguments`; the child inherits the environment, the current
// folder and the standard handles, and is not waited for (both handles are
// closed at once).
//
// Real: the program's host path (through the volume table) is started with
// posix_spawn, its arguments handed over through an inherited pipe
// (platform/argument_pipe.h) so no other account reads them in the host's
// process list; the child is reaped by a detached waiter so it never
// lingers as a zombie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

// ERROR_SUCCESS, the volume table's path errors, ERROR_FILE_NOT_FOUND, or the
// host's error of the start.
Win32Error StartDetachedProcess(std::u16string_view program, const std::vector<std::u16string>& arguments);

}  // namespace quill::platform
