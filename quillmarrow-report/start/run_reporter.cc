#include "start/run_reporter.h"

#include "platform/process.h"
#include "platform/text.h"
#include "reporter/argument_quoting.h"
#include "reporter/invoking_account.h"

namespace quill::report {

std::optional<std::string> relaunch_elevated(const ReporterOptions& options, const ReporterStartServices& services) {
  std::u16string file;
  platform::Win32Error error = platform::ERROR_SUCCESS;
  const std::uint32_t length = platform::GetModuleFileName(32768, &file, &error);
  if (length == 0 || error != platform::ERROR_SUCCESS) {
    return std::string("Quillmarrow could not locate the problem reporter executable.");
  }
  const std::string parameters = join_quoted_arguments(elevated_relaunch_arguments(options));
  if (services.run_as(file, platform::Utf8ToUtf16(parameters)) <= 32) {
    return std::string("Quillmarrow could not start the problem reporter with administrator rights.");
  }
  return std::nullopt;
}

void run_reporter(std::span<const std::string> arguments, const ReporterStartServices& services) {
  const bool is_administrator = services.is_administrator();
  OptionsOrError parsed = parse_options(arguments, is_administrator);
  std::optional<std::string> error;
  if (auto* message = std::get_if<std::string>(&parsed)) {
    error = std::move(*message);
  } else if (is_administrator) {
    ReporterOptions& options = std::get<ReporterOptions>(parsed);
    error = settle_invoking_account(options, services.elevation_requester());
    if (!error) error = services.run_window(options);
  } else {
    error = relaunch_elevated(std::get<ReporterOptions>(parsed), services);
  }
  if (error) services.show_error(*error);
}

}  // namespace quill::report
