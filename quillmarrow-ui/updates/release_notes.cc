#include "updates/release_notes.h"

#include <fmt/format.h>

#include "logging/file_log.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace quill::ui_lib::updates {

std::optional<std::string> open_release_notes_url(const std::string& address) {
  const platform::Win32Error error = platform::ShellExecuteOpen(platform::Utf8ToUtf16(address));
  if (error == platform::ERROR_SUCCESS) return std::nullopt;
  return fmt::format("Release notes could not be opened (Windows error {}).", logging::system_error_text(error));
}

}  // namespace quill::ui_lib::updates
