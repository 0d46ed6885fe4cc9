#include "discovery/machine_strings.h"

#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill::report::discovery {

namespace {

using platform::Registry;
using platform::RegistryRoot;
using platform::RegistryValue;

// The value's text by the string types' rules; nothing for another type.
std::optional<std::u16string> StringOf(const RegistryValue& value) {
  std::u16string text;
  if (value.type == platform::REG_SZ || value.type == platform::REG_EXPAND_SZ) {
    text = value.text;
  } else if (value.type == platform::REG_MULTI_SZ) {
    for (std::size_t i = 0; i < value.texts.size(); ++i) {
      if (i > 0) text.push_back(u'\n');
      text += value.texts[i];
    }
  } else {
    return std::nullopt;
  }
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

std::optional<std::u16string> ReadString(std::u16string_view key, std::u16string_view name) {
  RegistryValue value;
  if (Registry::Machine().GetValue(RegistryRoot::LocalMachine, key, name, value) != platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  return StringOf(value);
}

// Only Unicode White_Space characters (all of them lie in the BMP).
bool IsBlank(std::u16string_view text) {
  for (const char16_t c : text) {
    const bool white = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                       c == 0x205F || c == 0x3000;
    if (!white) return false;
  }
  return true;
}

// Unpaired surrogates of a folder path become U+FFFD when it is inserted.
std::u16string AsText(std::u16string_view path) { return platform::Utf8ToUtf16(platform::Utf16ToUtf8(path)); }

std::u16string UserProfileOf(const std::u16string& local) {
  const std::u16string parent = platform::WindowsParentPath(local);
  if (parent == local) return {};
  const std::u16string grandparent = platform::WindowsParentPath(parent);
  if (grandparent == parent) return {};
  return grandparent;
}

std::u16string VariableOr(std::u16string_view name, std::u16string_view fallback) {
  std::optional<std::u16string> value = platform::GetEnvironmentVariable(name);
  return value ? *value : std::u16string(fallback);
}

}  // namespace

std::optional<std::u16string> read_machine_string(std::u16string_view key, std::u16string_view value_name) {
  std::optional<std::u16string> text = ReadString(key, value_name);
  if (!text || IsBlank(*text)) return std::nullopt;
  return text;
}

std::u16string system_root() { return VariableOr(u"SystemRoot", u"C:\\Windows"); }
std::u16string program_data() { return VariableOr(u"ProgramData", u"C:\\ProgramData"); }

std::u16string expand_path_variables(std::u16string_view text, const InvokingFolders& folders) {
  std::u16string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find(u'%', at);
    if (open == std::u16string_view::npos) break;
    const std::size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) break;
    out.append(text.substr(at, open - at));
    const std::u16string_view name = text.substr(open + 1, close - open - 1);
    const std::u16string lower = platform::AsciiLower(name);
    if (lower == u"windir" || lower == u"systemroot") {
      out += AsText(system_root());
    } else if (lower == u"localappdata") {
      out += AsText(folders.local);
    } else if (lower == u"appdata") {
      out += AsText(folders.roaming);
    } else if (lower == u"userprofile") {
      out += AsText(UserProfileOf(folders.local));
    } else if (const std::optional<std::u16string> value = platform::GetEnvironmentVariable(name)) {
      out += *value;
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::string windows_version_text() {
  constexpr std::u16string_view key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  if (Registry::Machine().OpenKey(RegistryRoot::LocalMachine, key) != platform::ERROR_SUCCESS) {
    return "Windows (version unavailable)";
  }
  const std::string product = platform::Utf16ToUtf8(ReadString(key, u"ProductName").value_or(u"Windows"));
  const std::string display = platform::Utf16ToUtf8(ReadString(key, u"DisplayVersion").value_or(u""));
  const std::string build = platform::Utf16ToUtf8(ReadString(key, u"CurrentBuildNumber").value_or(u""));
  std::uint32_t update_revision = 0;
  RegistryValue ubr;
  if (Registry::Machine().GetValue(RegistryRoot::LocalMachine, key, u"UBR", ubr) == platform::ERROR_SUCCESS &&
      ubr.type == platform::REG_DWORD) {
    update_revision = static_cast<std::uint32_t>(ubr.number);
  }
  std::string text = product;
  if (!display.empty()) text += " " + display;
  if (!build.empty()) text += " build " + build + "." + std::to_string(update_revision);
  return text;
}

}  // namespace quill::report::discovery
