#include "platform/process_descriptor.h"

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace quill::platform {

// glibc 2.36 declares pidfd_open without C linkage, so it is called by number.
UniqueFd OpenProcessDescriptor(std::uint32_t pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

}  // namespace quill::platform
