#include "logging/panic_hook.h"

#include <exception>

#include "logging/file_log.h"
#include "platform/stack_trace.h"

namespace quill::ui_lib::logging {

namespace {

std::terminate_handler previous_handler = nullptr;

std::string current_fault() {
  const std::exception_ptr fault = std::current_exception();
  if (!fault) return "terminate called without an active exception";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

[[noreturn]] void panic_hook() {
  log_panic(current_fault());
  if (previous_handler != nullptr) previous_handler();
  std::abort();
}

}  // namespace

std::string panic_record(const std::string& description, const std::string& backtrace) {
  return "Quillmarrow client fault: " + description + "\nBacktrace:\n" + backtrace;
}

void log_panic(const std::string& description) {
  auto log = logger(kLoggingTarget);
  if (log->level() == spdlog::level::off) return;
  log->error("{}", panic_record(description, platform::CaptureStackTraceText()));
  log->flush();
}

void install_panic_hook() { previous_handler = std::set_terminate(panic_hook); }

}  // namespace quill::ui_lib::logging
