#include "lib/executable_folder.h"

#include <fmt/format.h>

#include <vector>

#include "lib/text_limits.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/text.h"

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

// "C:" then the parts, "." dropped, ".." taking one back (never above the
// root), empty parts folded.
std::optional<std::u16string> canonical(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  const auto flush = [&]() -> bool {
    if (part == u"..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != u".") {
      if (part.find(u':') != std::u16string::npos) return false;  // an alternate stream or a second drive
      parts.push_back(part);
    }
    part.clear();
    return true;
  };
  for (std::size_t i = 3; i < path.size(); ++i) {
    if (path[i] == u'\\' || path[i] == u'/') {
      if (!flush()) return std::nullopt;
    } else {
      part += path[i];
    }
  }
  if (!flush()) return std::nullopt;
  std::u16string out{static_cast<char16_t>(path[0] & ~0x20), u':', u'\\'};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += u'\\';
    out += parts[i];
  }
  return out;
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
