// A host process descriptor (pidfd) of a pid: what the stand-in's process
// handles and pipe peers hold, so an ended process is never confused with one
// that got its pid later.
#pragma once

#include <cstdint>

#include "platform/unique_fd.h"

namespace quill::platform {

// pidfd_open of `pid`, close-on-exec; an invalid UniqueFd with errno set when
// there is no such process (ESRCH) or the host refuses.
UniqueFd OpenProcessDescriptor(std::uint32_t pid);

}  // namespace quill::platform
