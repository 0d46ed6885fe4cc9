#include "platform/temp_folder.h"

#include <optional>

#include "platform/environment.h"

namespace quill::platform {

std::u16string GetTempFolder() {
  for (const std::u16string_view name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
    std::optional<std::u16string> value = GetEnvironmentVariable(name);
    if (!value || value->empty()) continue;
    while (value->size() > 3 && (value->back() == u'\\' || value->back() == u'/')) value->pop_back();
    return *value;
  }
  return u"C:\\Windows\\Temp";
}

}  // namespace quill::platform
