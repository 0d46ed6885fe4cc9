// The reporter's process logic: validate the command line, then either
// restart elevated for the invoking user or, already elevated, run discovery
// and the report window. Every error that ends the process is one sentence
// in one message box; the exit code is 0 in every case. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "reporter/options.h"

namespace quill::report {

// What the start needs of the world, replaceable in tests.
struct ReporterStartServices {
  std::function<bool()> is_administrator;
  // The account the machine says asked for this elevated process.
  std::function<std::optional<std::uint32_t>()> elevation_requester;
  // ShellExecuteW "runas" of the running program; above 32 is success.
  std::function<std::intptr_t(std::u16string_view file, std::u16string_view parameters)> run_as;
  // The window's life: returns when the user closed it, or a sentence.
  std::function<std::optional<std::string>(const ReporterOptions&)> run_window;
  std::function<void(const std::string&)> show_error;
};

// Starts the elevated copy and returns at once; nothing or a sentence.
std::optional<std::string> relaunch_elevated(const ReporterOptions& options,
                                             const ReporterStartServices& services);

// The whole process; `arguments` are those after the program path.
void run_reporter(std::span<const std::string> arguments, const ReporterStartServices& services);

}  // namespace quill::report
