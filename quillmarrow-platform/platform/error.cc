#include "platform/error.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace quill::platform {

namespace {

std::string DescribeForWhat(HRESULT code, const std::u16string& message) {
  if (!message.empty()) return Utf16ToUtf8(message);
  std::string name = HresultName(code);
  if (name.empty()) name = fmt::format("0x{:08X}", static_cast<std::uint32_t>(code));
  return name;
}

}  // namespace

HresultError::HresultError(HRESULT code, std::u16string message, SourceLocation where)
    : code_(code), message_(std::move(message)), where_(where), what_(DescribeForWhat(code_, message_)) {}

void ThrowHresult(HRESULT code, std::u16string_view message, SourceLocation where) {
  throw HresultError(code, std::u16string(message), where);
}

void ThrowWin32(Win32Error error, std::u16string_view message, SourceLocation where) {
  throw HresultError(HresultFromWin32(error), std::u16string(message), where);
}

}  // namespace quill::platform
