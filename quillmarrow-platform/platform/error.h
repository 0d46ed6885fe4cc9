// The error type of platform and system failures: an HRESULT, a UTF-16
// message and the source location where the failure arose.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

// Where a failure arose. std::source_location is not usable with clang 14 and
// libstdc++ 12 (the fuzz build), so the compiler builtins fill this instead.
struct SourceLocation {
  const char* file = "";
  std::uint32_t line = 0;
  const char* function = "";

  static constexpr SourceLocation Current(const char* file = __builtin_FILE(),
                                          std::uint32_t line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    return {file, line, function};
  }
};

class HresultError : public std::exception {
 public:
  HresultError(HRESULT code, std::u16string message,
               SourceLocation where = SourceLocation::Current());

  HRESULT code() const noexcept { return code_; }
  // The message as given; may be empty.
  const std::u16string& message() const noexcept { return message_; }
  const SourceLocation& where() const noexcept { return where_; }
  // The message in UTF-8, or the code's symbolic name when the message is empty.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  HRESULT code_;
  std::u16string message_;
  SourceLocation where_;
  std::string what_;
};

[[noreturn]] void ThrowHresult(HRESULT code, std::u16string_view message,
                               SourceLocation where = SourceLocation::Current());

// Throws HresultFromWin32(error) with the message.
[[noreturn]] void ThrowWin32(Win32Error error, std::u16string_view message,
                             SourceLocation where = SourceLocation::Current());

}  // namespace quill::platform
