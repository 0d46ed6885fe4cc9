// Leftover installers in a download folder.
#pragma once

#include <string>

namespace quill::ui_lib::updates {

// Deletes every file of `folder` whose name (valid UTF-8, compared byte for
// byte) is at least 12 bytes, begins with "Quillmarrow-" and ends with
// ".exe", ".exe.part", ".exe.p7s" or ".exe.p7s.part"; other entries stay. Ignores every failure.
void clear_stale_installers(const std::u16string& folder);

// The same name test.
bool is_stale_installer_name(const std::string& name);

}  // namespace quill::ui_lib::updates
