// Logging of a caught failure, for the runtime's failure handlers: never
// throws, whatever was caught and whatever logging can do at the time.
#pragma once

#include <string_view>

#include "common/service_log.h"

namespace quill {

// How a failure that is not a Windows error is written.
enum class OtherFailureText {
  Plain,     // "<text>"
  WithWhat,  // "<text>: <what()>" for a standard exception, else "<text>"
};

// Call only inside a catch block. A Windows error (platform::HresultError)
// goes through ServiceLog::LogHresultError with `text`; anything else as
// `other` says.
void LogCaughtFailure(LogLevel level, std::string_view text,
                      OtherFailureText other = OtherFailureText::Plain) noexcept;

}  // namespace quill
