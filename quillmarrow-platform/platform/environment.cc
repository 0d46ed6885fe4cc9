#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace quill::platform {

namespace {

// The value of an environ entry "NAME=value" whose name matches without
// regard to ASCII case, or nothing.
std::optional<std::string> FindIgnoringCase(const std::string& name) {
  const std::string wanted = AsciiLower(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (AsciiLower(text.substr(0, equals)) == wanted) return std::string(text.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::u16string> GetEnvironmentVariable(std::u16string_view name) {
  if (name.empty() || name.find(u'=') != std::u16string_view::npos) return std::nullopt;
  const std::string narrow = Utf16ToUtf8(name);
  if (const char* exact = std::getenv(narrow.c_str())) return Utf8ToUtf16(exact);
  if (auto folded = FindIgnoringCase(narrow)) return Utf8ToUtf16(*folded);
  return std::nullopt;
}

bool SetEnvironmentVariable(std::u16string_view name, std::optional<std::u16string_view> value) {
  if (name.empty() || name.find(u'=') != std::u16string_view::npos) return false;
  const std::string narrow = Utf16ToUtf8(name);
  if (!value) return unsetenv(narrow.c_str()) == 0;
  return setenv(narrow.c_str(), Utf16ToUtf8(*value).c_str(), 1) == 0;
}

std::u16string ExpandEnvironmentStrings(std::u16string_view text) {
  std::u16string result;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t open = text.find(u'%', position);
    if (open == std::u16string_view::npos) break;
    const std::size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) break;
    result.append(text.substr(position, open - position));
    const std::u16string_view name = text.substr(open + 1, close - open - 1);
    if (const auto value = GetEnvironmentVariable(name)) {
      result += *value;
      position = close + 1;
    } else {
      // The closing % may open the next reference.
      result += u'%';
      result.append(name);
      position = close;
    }
  }
  result.append(text.substr(position));
  return result;
}

}  // namespace quill::platform
