// Where a pipe name lives on the host: the socket $QUILL_ROOT/pipes/<name>
// and the owner's lock file $QUILL_ROOT/pipes/<name>.lock beside it.
//
// Names compare without regard to ASCII letter case, as on the platform: the
// host files carry the lower-cased name. A name must not be empty, nor hold
// "/", "..", a NUL or a control character, nor end in ".lock" (the lock
// files' own names), nor make a socket path longer than the host allows.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

struct PipePaths {
  std::string folder;  // $QUILL_ROOT/pipes
  std::string socket;
  std::string lock;
};

// `name` is the whole "\\.\pipe\<name>" text. ERROR_INVALID_NAME for a text
// that is not a usable pipe name, ERROR_PATH_NOT_FOUND without QUILL_ROOT.
Win32Error ResolvePipeName(std::u16string_view name, PipePaths* paths);

}  // namespace quill::platform
