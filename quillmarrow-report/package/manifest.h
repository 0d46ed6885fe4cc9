// report.json: the manifest that leads every report archive, and the time
// format it writes (RFC 3339 in UTC with the offset "+00:00").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery_types.h"
#include "package/report_package.h"

namespace quill::report::package {

inline constexpr std::string_view kProductVersion = "1.0.4.0";
inline constexpr std::string_view kReporterVersion = "1.0.4";
inline constexpr int kSchemaVersion = 1;

struct ReportManifest {
  std::string reportId;
  std::string createdUtc;
  std::string windowsVersion;
  std::string description;
  std::optional<std::string> contactEmail;
  std::vector<ManifestFile> files;
  std::vector<discovery::Omission> omissions;
};

// YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits only when needed, then
// "+00:00"; a FILETIME, times before 1970 included.
std::string format_utc_time(std::int64_t file_time);

// Pretty printed with two spaces, keys in the manifest's order, no line
// break at the end; nothing when a text cannot be written as UTF-8.
std::optional<std::string> serialize_manifest(const ReportManifest& manifest);

// The architecture the reporter was built for.
std::string_view build_architecture();

}  // namespace quill::report::package
