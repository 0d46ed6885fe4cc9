// The limits of the own process that Windows does not have: a Windows process
// may hold far more open handles than a host process may hold descriptors.
#pragma once

#include <cstdint>

namespace quill::platform {

// Raises the process's soft limit of open descriptors to its hard limit, so
// that a program holding thousands of files open at once (one handle each,
// as on Windows) does not run out. Gives the limit in force afterwards.
std::uint64_t RaiseOpenFileLimit();

}  // namespace quill::platform
