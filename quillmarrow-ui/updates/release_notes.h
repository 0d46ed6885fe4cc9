// Opening a release-notes address in the user's default browser through
// the shell's "open". Blocking; any thread; holds no lock of the manager.
#pragma once

#include <optional>
#include <string>

namespace quill::ui_lib::updates {

// Nothing on success, else "Release notes could not be opened (Windows
// error <description>).".
std::optional<std::string> open_release_notes_url(const std::string& address);

}  // namespace quill::ui_lib::updates
