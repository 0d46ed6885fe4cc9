#include "host/failure_log.h"

#include <exception>

#include "platform/error.h"

namespace quill {

void LogCaughtFailure(LogLevel level, std::string_view text, OtherFailureText other) noexcept {
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(level, text, error);
  } catch (const std::exception& error) {
    if (other == OtherFailureText::WithWhat) {
      ServiceLog::Log(level, "{}: {}", text, error.what());
    } else {
      ServiceLog::Log(level, "{}", text);
    }
  } catch (...) {
    ServiceLog::Log(level, "{}", text);
  }
}

}  // namespace quill
