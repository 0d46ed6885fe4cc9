#include "platform/windows_path.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/volumes.h"

namespace quill::platform {

namespace {

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

bool IsDriveLetter(char16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

bool HasDrive(std::u16string_view path) { return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':'; }

// The texts between separators, empty ones dropped.
std::vector<std::u16string_view> Components(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && IsSeparator(path[at])) ++at;
    const std::size_t start = at;
    while (at < path.size() && !IsSeparator(path[at])) ++at;
    if (at > start) parts.push_back(path.substr(start, at - start));
  }
  return parts;
}

// Whether the parts of a folder begin those of a path, compared without
// regard to case.
bool StartsWithFolder(const std::vector<std::u16string_view>& pathParts,
                      const std::vector<std::u16string_view>& folderParts) {
  if (folderParts.size() > pathParts.size()) return false;
  for (std::size_t i = 0; i < folderParts.size(); ++i) {
    if (!EqualsOrdinalIgnoreCase(pathParts[i], folderParts[i])) return false;
  }
  return true;
}

}  // namespace

std::size_t WindowsRootLength(std::u16string_view path) {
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

std::u16string WindowsFileName(std::u16string_view path) {
  const std::u16string_view rest = path.substr(WindowsRootLength(path));
  const std::size_t last = rest.find_last_of(u"\\/");
  return std::u16string(last == std::u16string_view::npos ? rest : rest.substr(last + 1));
}

std::u16string WindowsParentPath(std::u16string_view path) {
  const std::size_t root = WindowsRootLength(path);
  std::size_t end = path.size();
  while (end > root && !IsSeparator(path[end - 1])) --end;
  while (end > root && IsSeparator(path[end - 1])) --end;
  return std::u16string(path.substr(0, end));
}

std::u16string JoinWindowsPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string joined(folder);
  if (!joined.empty() && !IsSeparator(joined.back())) joined += u'\\';
  while (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
  return joined + std::u16string(name);
}

std::u16string RelativeWindowsPath(std::u16string_view path, std::u16string_view base) {
  const std::size_t pathRoot = WindowsRootLength(path);
  const std::size_t baseRoot = WindowsRootLength(base);
  if (!EqualsOrdinalIgnoreCase(path.substr(0, pathRoot), base.substr(0, baseRoot))) return {};
  const std::vector<std::u16string_view> pathParts = Components(path.substr(pathRoot));
  const std::vector<std::u16string_view> baseParts = Components(base.substr(baseRoot));
  if (baseParts.size() == pathParts.size() || !StartsWithFolder(pathParts, baseParts)) return {};
  std::u16string relative;
  for (std::size_t i = baseParts.size(); i < pathParts.size(); ++i) {
    if (!relative.empty()) relative += u'\\';
    relative += pathParts[i];
  }
  return relative;
}

bool HasDotComponents(std::u16string_view path) {
  for (std::u16string_view part : Components(path.substr(WindowsRootLength(path)))) {
    if (part == u"." || part == u"..") return true;
  }
  return false;
}

bool IsWithinWindowsFolder(std::u16string_view path, std::u16string_view folder) {
  if (HasDotComponents(path) || HasDotComponents(folder)) return false;
  const std::size_t pathRoot = WindowsRootLength(path);
  const std::size_t folderRoot = WindowsRootLength(folder);
  if (!EqualsOrdinalIgnoreCase(path.substr(0, pathRoot), folder.substr(0, folderRoot))) return false;
  return StartsWithFolder(Components(path.substr(pathRoot)), Components(folder.substr(folderRoot)));
}

bool IsAbsoluteWindowsPath(std::u16string_view path) {
  if (HasDrive(path)) return path.size() > 2 && IsSeparator(path[2]);
  return path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

std::u16string LexicallyNormalWindowsPath(std::u16string_view path) {
  const std::size_t rootLength = WindowsRootLength(path);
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
  if (WindowsRootLength(path) != 0) return ERROR_PATH_NOT_FOUND;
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
