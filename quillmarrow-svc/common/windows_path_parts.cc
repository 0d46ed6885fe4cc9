#include "common/windows_path_parts.h"

#include <vector>

#include "platform/text.h"

namespace quill {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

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

}  // namespace

std::size_t WindowsRootLength(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\ is the root of a UNC path.
    std::size_t at = 2;
    for (int part = 0; part < 2 && at <= path.size(); ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return std::min(at, path.size());
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

std::u16string WindowsFileName(std::u16string_view path) {
  const std::size_t root = WindowsRootLength(path);
  const std::u16string_view rest = path.substr(root);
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
  if (!platform::EqualsOrdinalIgnoreCase(path.substr(0, pathRoot), base.substr(0, baseRoot))) return {};
  const std::vector<std::u16string_view> pathParts = Components(path.substr(pathRoot));
  const std::vector<std::u16string_view> baseParts = Components(base.substr(baseRoot));
  if (baseParts.size() >= pathParts.size()) return {};
  for (std::size_t i = 0; i < baseParts.size(); ++i) {
    if (!platform::EqualsOrdinalIgnoreCase(pathParts[i], baseParts[i])) return {};
  }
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
  if (!platform::EqualsOrdinalIgnoreCase(path.substr(0, pathRoot), folder.substr(0, folderRoot))) return false;
  const std::vector<std::u16string_view> pathParts = Components(path.substr(pathRoot));
  const std::vector<std::u16string_view> folderParts = Components(folder.substr(folderRoot));
  if (folderParts.size() > pathParts.size()) return false;
  for (std::size_t i = 0; i < folderParts.size(); ++i) {
    if (!platform::EqualsOrdinalIgnoreCase(pathParts[i], folderParts[i])) return false;
  }
  return true;
}

}  // namespace quill
