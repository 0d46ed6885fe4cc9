// Starts the problem reporter, <install>\reporter\quillreport.exe beside
// the program's own folder, with or without a preset of the report. Never
// waits for it. Qt-free.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/record_readers.h"

namespace quill::ui_lib {

struct ProblemReportRequest {
  std::string description;
  std::string email;
  bool includeLogsAndSettings = false;
  bool includeLatestUiDump = false;
  bool includeLatestBsodDump = false;
  bool includeOlderDumps = false;

  static ProblemReportRequest from_json(const nlohmann::json& object);
};

std::span<const RecordField> problem_report_fields();

// The reporter's arguments for a preset (trimmed texts, options in their
// fixed order), or the refusal's sentence.
struct ReporterArguments {
  std::vector<std::string> arguments;
  std::optional<std::string> refusal;
};
ReporterArguments reporter_arguments(const ProblemReportRequest& request);

// The reporter's Windows path for the program's own path, or nothing when
// that path has no grandparent folder.
std::optional<std::u16string> reporter_path(const std::u16string& ownExecutable);

// Finds, checks and starts the reporter; the failure's sentence.
std::optional<std::string> spawn_problem_reporter(const std::optional<ProblemReportRequest>& request);

}  // namespace quill::ui_lib
