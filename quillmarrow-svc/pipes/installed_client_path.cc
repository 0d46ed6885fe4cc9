#include "pipes/installed_client_path.h"

#include <vector>

namespace quill {
namespace {

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// The leading part that ".." never takes away: "C:" or "" (a rooted or
// relative path), and whether a separator follows it.
std::size_t RootLength(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':') {
    return 2;
  }
  return 0;
}

std::vector<std::u16string_view> NormalElements(std::u16string_view rest) {
  std::vector<std::u16string_view> elements;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) {
      ++end;
    }
    const std::u16string_view element = rest.substr(start, end - start);
    if (element == u"..") {
      if (!elements.empty() && elements.back() != u"..") {
        elements.pop_back();
      }
    } else if (!element.empty() && element != u".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  return elements;
}

}  // namespace

std::u16string LexicallyNormalWindowsPath(std::u16string_view path) {
  const std::size_t rootLength = RootLength(path);
  std::u16string normal(path.substr(0, rootLength));
  const std::u16string_view rest = path.substr(rootLength);
  const bool rooted = !rest.empty() && IsSeparator(rest.front());
  bool first = true;
  for (const std::u16string_view element : NormalElements(rest)) {
    if (!first || rooted) {
      normal += u'\\';
    }
    normal += element;
    first = false;
  }
  if (first && rooted) {
    normal += u'\\';
  }
  return normal;
}

std::u16string ExpectedClientImagePath(std::u16string_view serviceImage, std::u16string_view relativePath) {
  std::u16string path = LexicallyNormalWindowsPath(serviceImage);
  path += u"\\..\\..\\";
  path += relativePath;
  return LexicallyNormalWindowsPath(path);
}

}  // namespace quill
