// The process-wide hook for a program fault (an uncaught exception or any
// other std::terminate): one error record, target
// quillmarrow_ui_lib::logging, "Quillmarrow client fault: {description}"
// with a line break, "Backtrace:", a line break and the backtrace; the log
// is flushed; then the previous handler runs (by default it aborts).
#pragma once

#include <string>

namespace quill::ui_lib::logging {

// Installs the hook, keeping the current handler; once, from the set-up.
void install_panic_hook();

// The record's text for a fault description and a backtrace.
std::string panic_record(const std::string& description, const std::string& backtrace);

// What the hook writes and flushes; the hook calls it, tests too.
void log_panic(const std::string& description);

}  // namespace quill::ui_lib::logging
