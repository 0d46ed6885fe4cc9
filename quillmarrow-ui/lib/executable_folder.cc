#include "lib/executable_folder.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/text_limits.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill::ui_lib {

namespace {

bool is_drive_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool has_forbidden_character(const std::u16string& path) {
  for (char16_t c : path) {
    if (c < 0x20 || c == 0x7F || c == u'"' || c == u'\'' || c == u'*' || c == u'?' || c == u'<' || c == u'>' ||
        c == u'|') {
      return true;
    }
  }
  return false;
}

// The drive, upper case, then the rest in the platform's normal form, which
// would drop a ".." above the root and keep a ':' inside a part: both are
// refused (no climbing out of the drive, no alternate stream or second drive).
std::optional<std::u16string> canonical(const std::u16string& path) {
  if (path.find(u':', 3) != std::u16string::npos) return std::nullopt;
  // Normalised alone, the rest is relative: a ".." above its start stays.
  const std::size_t start = std::min(path.find_first_not_of(u"\\/", 3), path.size());
  const std::u16string rest = platform::LexicallyNormalWindowsPath(std::u16string_view(path).substr(start));
  if (rest == u".." || rest.starts_with(u"..\\")) return std::nullopt;
  return std::u16string{static_cast<char16_t>(path[0] & ~0x20), u':', u'\\'} + rest;
}

}  // namespace

CheckedPath check_executable_path(const std::string& text) {
  const std::string trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return {{}, kPathRequired};
  std::optional<std::u16string> wide = platform::Utf8ToUtf16Strict(trimmed);
  if (!wide) return {{}, kInvalidExecutablePath};
  const std::u16string& path = *wide;
  const bool drive = path.size() >= 3 && is_drive_letter(path[0]) && path[1] == u':' &&
                     (path[2] == u'\\' || path[2] == u'/');
  if (!drive || has_forbidden_character(path)) return {{}, kInvalidExecutablePath};
  std::optional<std::u16string> folded = canonical(path);
  if (!folded) return {{}, kInvalidExecutablePath};
  return {std::move(*folded), std::nullopt};
}

std::optional<std::string> open_executable_folder(const std::string& text) {
  CheckedPath checked = check_executable_path(text);
  if (checked.refusal) return checked.refusal;
  if (platform::QueryFileStatus(checked.path).type == platform::FileType::Directory) {
    const std::intptr_t result = platform::ShellOpen(checked.path);
    if (result <= 32) return fmt::format("Failed to open executable folder: shell error {}.", result);
    return std::nullopt;
  }
  const platform::HRESULT selected = platform::ShellSelectItemInFolder(checked.path);
  if (platform::Failed(selected)) {
    return fmt::format("Failed to open executable folder: shell error {}.", static_cast<std::int32_t>(selected));
  }
  return std::nullopt;
}

}  // namespace quill::ui_lib
