#include "reporter/options.h"

#include <algorithm>
#include <array>

#include "platform/known_folders.h"
#include "platform/text.h"
#include "platform/windows_path.h"
#include "reporter/report_text.h"

namespace quill::report {

namespace {

constexpr std::array<std::string_view, 6> kFlagOptions = {
    kOptionPreconfigured,         kOptionIncludeLogsAndSettings, kOptionIncludeLatestUiDump,
    kOptionIncludeLatestBsodDump, kOptionIncludeOlderDumps,      kOptionElevatedRelaunch,
};
constexpr std::array<std::string_view, 4> kValueOptions = {
    kOptionDescription, kOptionEmail, kOptionInvokingLocalAppData, kOptionInvokingRoamingAppData};

bool IsValueOption(std::string_view name) {
  return std::find(kValueOptions.begin(), kValueOptions.end(), name) != kValueOptions.end();
}
bool IsFlagOption(std::string_view name) {
  return std::find(kFlagOptions.begin(), kFlagOptions.end(), name) != kFlagOptions.end();
}

// Calls `visit(index)` for every option position, in order.
template <typename Visit>
void ForEachOptionPosition(std::span<const std::string> arguments, Visit visit) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!visit(i)) return;
    if (IsValueOption(arguments[i])) ++i;
  }
}

bool RecognitionPassSucceeds(std::span<const std::string> arguments) {
  bool valid = true;
  ForEachOptionPosition(arguments, [&](std::size_t i) {
    const std::string& argument = arguments[i];
    valid = IsValidUtf8(argument) && (IsFlagOption(argument) || IsValueOption(argument)) &&
            !(IsValueOption(argument) && i + 1 >= arguments.size());
    return valid;
  });
  return valid;
}

// Absolute in the Windows sense: a drive letter and a separator, or a path
// that begins with two separators.
bool IsUsableFolder(const std::u16string& path) {
  return !path.empty() && platform::IsAbsoluteWindowsPath(path);
}

struct Folders {
  std::u16string local;
  std::u16string roaming;
};
using FoldersOrError = std::variant<Folders, std::string>;

FoldersOrError ElevatedRelaunchFolders(std::span<const std::string> arguments, bool is_administrator) {
  if (!is_administrator) return std::string("The elevated reporter arguments are invalid.");
  const auto local = option_value(arguments, kOptionInvokingLocalAppData);
  if (!local) return std::string("The elevated relaunch did not contain the original local application-data folder.");
  const auto roaming = option_value(arguments, kOptionInvokingRoamingAppData);
  if (!roaming) {
    return std::string("The elevated relaunch did not contain the original roaming application-data folder.");
  }
  Folders folders{platform::Utf8ToUtf16(*local), platform::Utf8ToUtf16(*roaming)};
  if (!IsValidUtf8(*local) || !IsValidUtf8(*roaming) || !IsUsableFolder(folders.local) ||
      !IsUsableFolder(folders.roaming)) {
    return std::string("The invoking user's application-data path is invalid.");
  }
  return folders;
}

FoldersOrError CurrentUserFolders() {
  auto local = known_folder_path(KnownFolder::LocalAppData,
                                 "The current user's local application-data folder is unavailable.");
  if (auto* error = std::get_if<std::string>(&local)) return std::move(*error);
  auto roaming = known_folder_path(KnownFolder::RoamingAppData,
                                   "The current user's roaming application-data folder is unavailable.");
  if (auto* error = std::get_if<std::string>(&roaming)) return std::move(*error);
  Folders folders{std::get<std::u16string>(std::move(local)), std::get<std::u16string>(std::move(roaming))};
  if (!IsUsableFolder(folders.local) || !IsUsableFolder(folders.roaming)) {
    return std::string("The invoking user's application-data path is invalid.");
  }
  return folders;
}

using PreconfiguredOrError = std::variant<std::optional<PreconfiguredReport>, std::string>;

PreconfiguredOrError Preconfigured(std::span<const std::string> arguments) {
  if (!has_option(arguments, kOptionPreconfigured)) {
    for (const std::string_view name : {kOptionDescription, kOptionEmail, kOptionIncludeLogsAndSettings,
                                        kOptionIncludeLatestUiDump, kOptionIncludeLatestBsodDump,
                                        kOptionIncludeOlderDumps}) {
      if (has_option(arguments, name)) return std::string("The preconfigured report arguments are invalid.");
    }
    return std::optional<PreconfiguredReport>();
  }
  const std::string invalid_text = "The preconfigured report text is invalid.";
  PreconfiguredReport report;
  const std::string description = option_value(arguments, kOptionDescription).value_or("");
  if (!IsValidUtf8(description)) return invalid_text;
  report.description = TrimWhiteSpace(description);
  if (const auto email = option_value(arguments, kOptionEmail)) {
    if (!IsValidUtf8(*email)) return invalid_text;
    std::string trimmed = TrimWhiteSpace(*email);
    if (!trimmed.empty()) report.email = std::move(trimmed);
  }
  const bool has_nul_description = report.description.find('\0') != std::string::npos;
  const bool has_nul_email = report.email && report.email->find('\0') != std::string::npos;
  if (ScalarCount(report.description) > 4000 || (report.email && ScalarCount(*report.email) > 320) ||
      has_nul_description || has_nul_email) {
    return invalid_text;
  }
  report.include_logs_and_settings = has_option(arguments, kOptionIncludeLogsAndSettings);
  report.include_latest_ui_dump = has_option(arguments, kOptionIncludeLatestUiDump);
  report.include_latest_bsod_dump = has_option(arguments, kOptionIncludeLatestBsodDump);
  report.include_older_dumps = has_option(arguments, kOptionIncludeOlderDumps);
  if (!report.include_logs_and_settings && !report.include_latest_ui_dump && !report.include_latest_bsod_dump &&
      !report.include_older_dumps) {
    return std::string("The preconfigured report did not select diagnostic information.");
  }
  return std::optional<PreconfiguredReport>(std::move(report));
}

}  // namespace

std::optional<std::string> option_value(std::span<const std::string> arguments, std::string_view name) {
  std::optional<std::string> value;
  ForEachOptionPosition(arguments, [&](std::size_t i) {
    if (arguments[i] == name && i + 1 < arguments.size()) value = arguments[i + 1];
    return !value.has_value();
  });
  return value;
}

bool has_option(std::span<const std::string> arguments, std::string_view name) {
  bool found = false;
  ForEachOptionPosition(arguments, [&](std::size_t i) {
    found = arguments[i] == name;
    return !found;
  });
  return found;
}

std::variant<std::u16string, std::string> known_folder_path(KnownFolder folder, std::string_view error) {
  std::u16string path;
  const platform::HRESULT result = folder == KnownFolder::LocalAppData ? platform::GetLocalAppDataFolder(path)
                                                                        : platform::GetRoamingAppDataFolder(path);
  if (result != platform::S_OK) return std::string(error);
  return path;
}

OptionsOrError parse_options(std::span<const std::string> arguments, bool is_administrator) {
  if (!RecognitionPassSucceeds(arguments)) return std::string("The reporter arguments are invalid.");
  FoldersOrError folders = has_option(arguments, kOptionElevatedRelaunch)
                               ? ElevatedRelaunchFolders(arguments, is_administrator)
                               : CurrentUserFolders();
  if (auto* error = std::get_if<std::string>(&folders)) return std::move(*error);
  PreconfiguredOrError preconfigured = Preconfigured(arguments);
  if (auto* error = std::get_if<std::string>(&preconfigured)) return std::move(*error);
  Folders& found = std::get<Folders>(folders);
  return ReporterOptions{std::move(found.local), std::move(found.roaming),
                         std::get<std::optional<PreconfiguredReport>>(std::move(preconfigured)),
                         has_option(arguments, kOptionElevatedRelaunch)};
}

}  // namespace quill::report
