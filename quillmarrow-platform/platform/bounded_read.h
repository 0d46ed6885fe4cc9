// For the platform's own use: reading a small host file whole, with a cap on
// what it takes, so that a huge or endless file costs no more than the cap.
#pragma once

#include <cstddef>
#include <string>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace quill::platform {

// Opens the regular file at `hostPath` for reading, without letting a pipe
// at the path stall the open. ERROR_ACCESS_DENIED for a folder, pipe or
// device (reading one as a file is refused on the platform), the errno's
// error otherwise.
Win32Error OpenRegularHostFile(const std::string& hostPath, UniqueFd* file);

// The whole contents of the regular file at `hostPath`, when it holds at most
// `limit` bytes. ERROR_INVALID_DATA for a longer file (nothing past the cap is
// read), ERROR_ACCESS_DENIED for a folder, pipe or device, the errno's error
// otherwise. `contents` is replaced only on success.
Win32Error ReadHostFileUpTo(const std::string& hostPath, std::size_t limit, std::string& contents);

}  // namespace quill::platform
