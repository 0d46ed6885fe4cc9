#include "appinfo/app_names.h"

#include "common/account_names.h"
#include "common/text_conversion.h"
#include "platform/windows_path.h"

namespace quill {

std::string AppDisplayNameFromPath(std::u16string_view path) {
  if (path.empty()) return "Unknown";
  if (path == u"SYSTEM") return "System";
  const std::u16string name = platform::WindowsFileName(path);
  return WideToUtf8(name.empty() ? path : std::u16string_view(name));
}

std::u16string AccountNameFromSid(std::u16string_view sid) {
  if (sid.empty()) return {};
  return LookupAccountNameForSid(sid);
}

std::string DefaultIconTokenFor(std::u16string_view path, std::string_view sidType) {
  if (path == u"SYSTEM") return "default:system";
  if (sidType == "service") return "default:service";
  if (sidType == "package") return "default:store";
  if (!path.empty()) return "default:win32";
  return "default:unknown";
}

}  // namespace quill
