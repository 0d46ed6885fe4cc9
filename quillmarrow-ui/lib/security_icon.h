// The built-in "security" toast icon: a 256 x 256 RGBA PNG, an outlined
// shield with an exclamation mark in #D97706 on transparency
// (lib/icons/security.png, compiled in).
#pragma once

#include <string>

namespace quill::ui_lib {

const std::string& security_icon_png();

}  // namespace quill::ui_lib
