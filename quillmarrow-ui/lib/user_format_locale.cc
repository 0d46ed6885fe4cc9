#include "lib/user_format_locale.h"

#include <nlohmann/json.hpp>

#include "platform/locale.h"
#include "platform/text.h"

namespace quill::ui_lib {

std::string hour_cycle_of(const std::u16string& shortTimeFormat) {
  return shortTimeFormat.find(u'H') != std::u16string::npos ? "h23" : "h12";
}

std::string user_format_locale_json() {
  std::optional<std::u16string> name = platform::GetUserDefaultLocaleName();
  if (!name) return "null";
  std::optional<std::string> locale = platform::Utf16ToUtf8Strict(*name);
  if (!locale) return "null";
  nlohmann::ordered_json record = {{"locale", *locale}, {"hourCycle", nullptr}};
  if (std::optional<std::u16string> format = platform::GetUserShortTimeFormat(); format && format->size() >= 1) {
    record["hourCycle"] = hour_cycle_of(*format);
  }
  return record.dump();
}

}  // namespace quill::ui_lib
