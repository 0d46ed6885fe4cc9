#include "package/manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace quill::report::package {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), also before 1970.
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string format_utc_time(std::int64_t file_time) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  const std::int64_t since_epoch = file_time - platform::kFileTimeUnixEpoch;
  const std::int64_t seconds = FloorDiv(since_epoch, kTicksPerSecond);
  const std::int64_t nanoseconds = (since_epoch - seconds * kTicksPerSecond) * 100;
  const std::int64_t days = FloorDiv(seconds, 86400);
  const std::int64_t second_of_day = seconds - days * 86400;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, second_of_day / 3600,
                                 second_of_day / 60 % 60, second_of_day % 60);
  if (nanoseconds % 1'000'000 == 0) {
    if (nanoseconds != 0) text += fmt::format(".{:03}", nanoseconds / 1'000'000);
  } else if (nanoseconds % 1000 == 0) {
    text += fmt::format(".{:06}", nanoseconds / 1000);
  } else {
    text += fmt::format(".{:09}", nanoseconds);
  }
  return text + "+00:00";
}

std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::optional<std::string> serialize_manifest(const ReportManifest& manifest) {
  using Json = nlohmann::ordered_json;
  Json document = Json::object();
  document["schemaVersion"] = kSchemaVersion;
  document["reportId"] = manifest.reportId;
  document["createdUtc"] = manifest.createdUtc;
  document["product"] = "Quillmarrow";
  document["productVersion"] = kProductVersion;
  document["reporterVersion"] = kReporterVersion;
  document["windowsVersion"] = manifest.windowsVersion;
  document["architecture"] = build_architecture();
  document["description"] = manifest.description;
  if (manifest.contactEmail) document["contactEmail"] = *manifest.contactEmail;
  Json files = Json::array();
  for (const ManifestFile& file : manifest.files) {
    Json entry = Json::object();
    entry["archivePath"] = file.archivePath;
    entry["size"] = file.size;
    entry["modifiedUtc"] = file.modifiedUtc ? Json(*file.modifiedUtc) : Json(nullptr);
    files.push_back(std::move(entry));
  }
  document["files"] = std::move(files);
  Json omissions = Json::array();
  for (const discovery::Omission& omission : manifest.omissions) {
    Json entry = Json::object();
    entry["item"] = omission.item;
    entry["reason"] = omission.reason;
    omissions.push_back(std::move(entry));
  }
  document["omissions"] = std::move(omissions);
  try {
    return document.dump(2);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace quill::report::package
