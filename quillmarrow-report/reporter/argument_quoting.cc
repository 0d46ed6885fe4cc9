#include "reporter/argument_quoting.h"

#include "platform/text.h"

namespace quill::report {

std::string quote_argument(std::string_view text) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

std::vector<std::string> elevated_relaunch_arguments(const ReporterOptions& options) {
  std::vector<std::string> arguments = {
      std::string(kOptionElevatedRelaunch),       std::string(kOptionInvokingLocalAppData),
      platform::Utf16ToUtf8(options.invoking_local_app_data), std::string(kOptionInvokingRoamingAppData),
      platform::Utf16ToUtf8(options.invoking_roaming_app_data)};
  if (!options.preconfigured) return arguments;
  const PreconfiguredReport& report = *options.preconfigured;
  arguments.insert(arguments.end(), {std::string(kOptionPreconfigured), std::string(kOptionDescription),
                                     report.description});
  if (report.email) arguments.insert(arguments.end(), {std::string(kOptionEmail), *report.email});
  const std::pair<bool, std::string_view> flags[] = {
      {report.include_logs_and_settings, kOptionIncludeLogsAndSettings},
      {report.include_latest_ui_dump, kOptionIncludeLatestUiDump},
      {report.include_latest_bsod_dump, kOptionIncludeLatestBsodDump},
      {report.include_older_dumps, kOptionIncludeOlderDumps},
  };
  for (const auto& [set, name] : flags) {
    if (set) arguments.emplace_back(name);
  }
  return arguments;
}

std::string join_quoted_arguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text.push_back(' ');
    text += quote_argument(argument);
  }
  return text;
}

}  // namespace quill::report
