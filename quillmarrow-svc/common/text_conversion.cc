#include "common/text_conversion.h"

#include "platform/text.h"

namespace quill {

std::string WideToUtf8(std::u16string_view text) {
  return platform::Utf16ToUtf8Strict(text).value_or(std::string());
}

std::u16string Utf8ToWide(std::string_view text) {
  return platform::Utf8ToUtf16Strict(text).value_or(std::u16string());
}

}  // namespace quill
