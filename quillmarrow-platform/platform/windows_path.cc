#include "platform/windows_path.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/volumes.h"

namespace quill::platform {

namespace {

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

bool IsDriveLetter(char16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

bool HasDrive(std::u16string_view path) { return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':'; }

// The length of the root: "C:\" (3), "C:" (2), "\\server\share\" or
// "\\?\C:\" (up to and with the separator after its second part), "\" (1), 0.
std::size_t RootLength(std::u16string_view path) {
  if (HasDrive(path)) return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    std::size_t position = 2;
    for (int part = 0; part < 2 && position < path.size(); ++part) {
      while (position < path.size() && !IsSeparator(path[position])) ++position;
      if (position < path.size()) ++position;
    }
    return position;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

bool IsAbsoluteWindowsPath(std::u16string_view path) {
  if (HasDrive(path)) return path.size() > 2 && IsSeparator(path[2]);
  return path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

std::u16string LexicallyNormalWindowsPath(std::u16string_view path) {
  const std::size_t rootLength = RootLength(path);
  std::u16string root(path.substr(0, rootLength));
  for (char16_t& unit : root) {
    if (unit == u'/') unit = u'\\';
  }
  std::vector<std::u16string_view> parts;
  std::u16string_view rest = path.substr(rootLength);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::u16string_view part = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (part.empty() || part == u".") continue;
    if (part == u".." && !parts.empty() && parts.back() != u"..") {
      parts.pop_back();
    } else if (part != u".." || rootLength == 0) {
      parts.push_back(part);
    }
  }
  std::u16string normal = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) normal += u'\\';
    normal += parts[i];
  }
  return normal;
}

Win32Error FullPathName(std::u16string_view path, std::u16string& out) {
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  if (path.size() > kMaxWindowsPathLength) return ERROR_FILENAME_EXCED_RANGE;
  if (IsAbsoluteWindowsPath(path)) {
    out = LexicallyNormalWindowsPath(path);
    return ERROR_SUCCESS;
  }
  if (RootLength(path) != 0) return ERROR_PATH_NOT_FOUND;
  std::string current(4096, '\0');
  if (getcwd(current.data(), current.size()) == nullptr) return ERROR_PATH_NOT_FOUND;
  current.resize(current.find('\0'));
  const std::optional<std::u16string> folder = VolumeTable::Current().ToWindowsPath(current);
  if (!folder) return ERROR_PATH_NOT_FOUND;
  const std::u16string joined = *folder + u"\\" + std::u16string(path);
  if (joined.size() > kMaxWindowsPathLength) return ERROR_FILENAME_EXCED_RANGE;
  out = LexicallyNormalWindowsPath(joined);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
