#include "common/app_identity_helpers.h"

#include "common/text_conversion.h"
#include "platform/process.h"
#include "platform/text.h"

namespace quill {
namespace {

constexpr std::uint32_t kExecutablePathCapacity = 32768;

constexpr bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The length of the root name: "C:" for a drive, "\\server" for a share.
std::size_t RootNameLength(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':' &&
      ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
    return 2;
  }
  if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    std::size_t end = 2;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    return end;
  }
  return 0;
}

}  // namespace

std::optional<std::u16string> ServiceExecutablePath() {
  std::u16string path;
  platform::Win32Error error = platform::ERROR_SUCCESS;
  const std::uint32_t length = platform::GetModuleFileName(kExecutablePathCapacity, &path, &error);
  if (length == 0 || length >= kExecutablePathCapacity) return std::nullopt;
  path.resize(length);
  return path;
}

bool IsServiceExecutablePath(std::u16string_view path) {
  const auto own = ServiceExecutablePath();
  return own && own->size() == path.size() && platform::EqualsOrdinalIgnoreCase(*own, path);
}

std::u16string LowerCaseJoinKey(std::u16string_view a, std::u16string_view b) {
  std::u16string key = platform::ToLower(a);
  key += u'\n';
  key += platform::ToLower(b);
  return key;
}

std::string DisplayNameFromPath(std::u16string_view path) {
  if (path.empty()) return "Unknown";
  std::size_t start = RootNameLength(path);
  while (start < path.size() && IsSeparator(path[start])) ++start;
  const std::u16string_view rest = path.substr(start);
  const std::size_t separator = rest.find_last_of(u"\\/");
  const std::u16string_view last = separator == std::u16string_view::npos ? rest : rest.substr(separator + 1);
  return WideToUtf8(last.empty() ? path : last);
}

}  // namespace quill
