#include "lib/problem_reporter.h"

#include <nlohmann/json.hpp>

#include "lib/text_limits.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "platform/text.h"

namespace quill::ui_lib {

namespace {

constexpr std::size_t kMaxDescription = 4000;
constexpr std::size_t kMaxEmail = 320;

constexpr RecordField kFields[] = {
    {"description", FieldKind::Text},           {"email", FieldKind::Text},
    {"includeLogsAndSettings", FieldKind::Boolean}, {"includeLatestUiDump", FieldKind::Boolean},
    {"includeLatestBsodDump", FieldKind::Boolean},  {"includeOlderDumps", FieldKind::Boolean},
};

std::u16string parent(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

}  // namespace

std::span<const RecordField> problem_report_fields() { return kFields; }

ProblemReportRequest ProblemReportRequest::from_json(const nlohmann::json& object) {
  return {object.at("description").get<std::string>(), object.at("email").get<std::string>(),
          object.at("includeLogsAndSettings").get<bool>(),  object.at("includeLatestUiDump").get<bool>(),
          object.at("includeLatestBsodDump").get<bool>(),   object.at("includeOlderDumps").get<bool>()};
}

ReporterArguments reporter_arguments(const ProblemReportRequest& request) {
  const std::string description = trim_unicode_white_space(request.description);
  const std::string email = trim_unicode_white_space(request.email);
  if (unicode_length(description) > kMaxDescription || unicode_length(email) > kMaxEmail ||
      description.find('\0') != std::string::npos || email.find('\0') != std::string::npos) {
    return {{}, "The problem report text is too long."};
  }
  if (!request.includeLogsAndSettings && !request.includeLatestUiDump && !request.includeLatestBsodDump &&
      !request.includeOlderDumps) {
    return {{}, "Select diagnostic information to include in the report."};
  }
  std::vector<std::string> arguments{"--preconfigured", "--description", description};
  if (!email.empty()) {
    arguments.push_back("--email");
    arguments.push_back(email);
  }
  if (request.includeLogsAndSettings) arguments.push_back("--include-logs-and-settings");
  if (request.includeLatestUiDump) arguments.push_back("--include-latest-ui-dump");
  if (request.includeLatestBsodDump) arguments.push_back("--include-latest-bsod-dump");
  if (request.includeOlderDumps) arguments.push_back("--include-older-dumps");
  return {std::move(arguments), std::nullopt};
}

std::optional<std::u16string> reporter_path(const std::u16string& ownExecutable) {
  const std::u16string folder = parent(ownExecutable);
  const std::u16string install = parent(folder);
  if (folder.empty() || install.empty() || install.back() == u':') return std::nullopt;
  return install + u"\\reporter\\quillreport.exe";
}

std::optional<std::string> spawn_problem_reporter(const std::optional<ProblemReportRequest>& request) {
  constexpr char kNoInstallation[] = "Quillmarrow could not locate its installation folder.";
  std::u16string own;
  platform::Win32Error error = platform::ERROR_SUCCESS;
  if (platform::GetModuleFileName(32768, &own, &error) == 0 || error != platform::ERROR_SUCCESS) return kNoInstallation;
  const std::optional<std::u16string> reporter = reporter_path(own);
  if (!reporter) return kNoInstallation;
  if (platform::QueryFileStatus(*reporter).type != platform::FileType::Regular) {
    return "The Quillmarrow problem reporter is not installed.";
  }
  std::vector<std::u16string> arguments;
  if (request) {
    ReporterArguments built = reporter_arguments(*request);
    if (built.refusal) return built.refusal;
    for (const std::string& argument : built.arguments) arguments.push_back(platform::Utf8ToUtf16(argument));
  }
  if (platform::StartDetachedProcess(*reporter, arguments) != platform::ERROR_SUCCESS) {
    return "Quillmarrow could not open the problem report window.";
  }
  return std::nullopt;
}

}  // namespace quill::ui_lib
