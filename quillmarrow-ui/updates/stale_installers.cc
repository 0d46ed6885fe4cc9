#include "updates/stale_installers.h"

#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace quill::ui_lib::updates {

bool is_stale_installer_name(const std::string& name) {
  return name.size() >= 12 && name.starts_with("Quillmarrow-") && (name.ends_with(".exe") || name.ends_with(".exe.part") ||
                                                                   name.ends_with(".exe.p7s") || name.ends_with(".exe.p7s.part"));
}

void clear_stale_installers(const std::u16string& folder) {
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(folder, entries) != platform::ERROR_SUCCESS) return;
  for (const platform::FolderEntry& entry : entries) {
    const std::optional<std::string> name = platform::Utf16ToUtf8Strict(entry.name);
    if (!name || !is_stale_installer_name(*name)) continue;
    platform::RemoveFile(folder + u"\\" + entry.name);
  }
}

}  // namespace quill::ui_lib::updates
