// The error type of platform and system failures: an HRESULT, a UTF-16
// message and the source location where the failure arose.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

class HresultError : public std::exception {
 public:
  HresultError(HRESULT code, std::u16string message,
               std::source_location where = std::source_location::current());

  HRESULT code() const noexcept { return code_; }
  // The message as given; may be empty.
  const std::u16string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }
  // The message in UTF-8, or the code's symbolic name when the message is empty.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  HRESULT code_;
  std::u16string message_;
  std::source_location where_;
  std::string what_;
};

[[noreturn]] void ThrowHresult(HRESULT code, std::u16string_view message,
                               std::source_location where = std::source_location::current());

// Throws HresultFromWin32(error) with the message.
[[noreturn]] void ThrowWin32(Win32Error error, std::u16string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace quill::platform
