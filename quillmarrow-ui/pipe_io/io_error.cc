#include "pipe_io/io_error.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace quill::ui_lib {

IoError MakeIoError(IoErrorKind kind, std::string text) { return IoError{kind, std::move(text), 0}; }

IoError SystemIoError(platform::Win32Error code) {
  std::string message = platform::Utf16ToUtf8(platform::SystemMessageText(platform::HresultFromWin32(code)));
  if (message.empty()) message = "Unknown error";
  return IoError{IoErrorKind::System, fmt::format("{} (os error {})", message, code), code};
}

}  // namespace quill::ui_lib
