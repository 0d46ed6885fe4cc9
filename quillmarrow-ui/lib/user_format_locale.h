// get_user_format_locale: {"locale": name, "hourCycle": "h23" | "h12" |
// null}, or null when the locale name cannot be read. Qt-free.
#pragma once

#include <optional>
#include <string>

namespace quill::ui_lib {

// "h23" when the short time format holds a capital H, else "h12".
std::string hour_cycle_of(const std::u16string& shortTimeFormat);

// The record's JSON text, or "null".
std::string user_format_locale_json();

}  // namespace quill::ui_lib
