#include "platform/pipe_names.h"

#include <sys/un.h>

#include <cstdlib>

#include "platform/text.h"

namespace quill::platform {

namespace {

constexpr std::u16string_view kPrefix = u"\\\\.\\pipe\\";
constexpr std::string_view kLockSuffix = ".lock";

char16_t AsciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit; }

bool StartsWithPrefix(std::u16string_view name) {
  if (name.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (AsciiLower(name[i]) != kPrefix[i]) return false;
  }
  return true;
}

bool UsableName(std::u16string_view name) {
  if (name.empty() || name.find(u"..") != std::u16string_view::npos) return false;
  for (const char16_t unit : name) {
    if (unit == u'/' || unit < 0x20 || unit == 0x7F) return false;
  }
  return true;
}

}  // namespace

Win32Error ResolvePipeName(std::u16string_view name, PipePaths* paths) {
  if (!StartsWithPrefix(name)) return ERROR_INVALID_NAME;
  std::u16string own(name.substr(kPrefix.size()));
  if (!UsableName(own)) return ERROR_INVALID_NAME;
  for (char16_t& unit : own) unit = AsciiLower(unit);
  const std::optional<std::string> host = Utf16ToUtf8Strict(own);
  if (!host || host->ends_with(kLockSuffix)) return ERROR_INVALID_NAME;
  const char* root = std::getenv("QUILL_ROOT");
  if (root == nullptr || *root == '\0') return ERROR_PATH_NOT_FOUND;
  PipePaths result;
  result.folder = std::string(root) + "/pipes";
  result.socket = result.folder + "/" + *host;
  result.lock = result.socket + std::string(kLockSuffix);
  if (result.socket.size() >= sizeof(sockaddr_un::sun_path)) return ERROR_INVALID_NAME;
  *paths = std::move(result);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
