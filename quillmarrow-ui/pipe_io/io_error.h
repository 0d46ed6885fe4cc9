// The error value of every pipe and frame operation of the desktop program's
// service client: a kind and a short lower-case text, or a system error that
// carries the platform's code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace quill::ui_lib {

enum class IoErrorKind {
  InvalidData,
  UnexpectedEnd,
  TimedOut,
  PermissionDenied,
  InvalidInput,  // refused before anything was written
  Other,
  System,  // `code` holds the platform's error
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;
  platform::Win32Error code = 0;

  bool operator==(const IoError&) const = default;
};

IoError MakeIoError(IoErrorKind kind, std::string text);

// The system's message for `code` followed by " (os error N)".
IoError SystemIoError(platform::Win32Error code);

}  // namespace quill::ui_lib
