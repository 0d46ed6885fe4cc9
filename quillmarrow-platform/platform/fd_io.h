// Whole writes to a host file descriptor, for the platform's own files and
// sockets.
#pragma once

#include <string_view>

namespace quill::platform {

// Writes all of `bytes`, going on after interruptions and short writes.
// 0, or the errno of the write that failed (EIO for one that wrote nothing).
int WriteAll(int fd, std::string_view bytes);

}  // namespace quill::platform
