#include "pipes/installed_client_path.h"

#include "platform/windows_path.h"

namespace quill {

std::u16string ExpectedClientImagePath(std::u16string_view serviceImage, std::u16string_view relativePath) {
  std::u16string path = platform::LexicallyNormalWindowsPath(serviceImage);
  path += u"\\..\\..\\";
  path += relativePath;
  return platform::LexicallyNormalWindowsPath(path);
}

}  // namespace quill
