#include "appinfo/icon_tokens.h"

#include <fmt/format.h>

#include <limits>

#include "common/service_paths.h"
#include "common/text_conversion.h"
#include "platform/files.h"
#include "platform/windows_path.h"

namespace quill {

std::optional<std::int64_t> ParseAppIconToken(std::string_view token) {
  if (token.size() <= 4 || !token.starts_with("app:")) return std::nullopt;
  const std::size_t colon = token.find(':', 4);
  if (colon == std::string_view::npos || colon == 4) return std::nullopt;
  std::int64_t id = 0;
  for (char c : token.substr(4, colon - 4)) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (id > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  if (id <= 0) return std::nullopt;
  return id;
}

std::u16string IconCachePath(std::string_view token, std::int32_t size, bool plainName) {
  std::string name(token);
  for (char& c : name) {
    if (c == ':') c = '_';
  }
  const std::u16string icons = platform::JoinWindowsPath(ServicePaths::GetDataDirectory(), u"icons");
  const std::u16string folder = platform::JoinWindowsPath(icons, u"apps");
  return platform::JoinWindowsPath(folder, Utf8ToWide(fmt::format("{}{}-{}.png", name, plainName ? "" : "-v2", size)));
}

bool IsCachedAppIconToken(std::string_view token, std::int64_t appId) {
  if (ParseAppIconToken(token) != appId) return false;
  const std::pair<std::int32_t, bool> files[] = {{16, false}, {24, false}, {48, false}, {32, true},
                                                 {64, true},  {128, true}, {256, true}};
  for (const auto& [size, plain] : files) {
    if (platform::QueryFileStatus(IconCachePath(token, size, plain)).type == platform::FileType::Regular) return true;
  }
  return false;
}

}  // namespace quill
