// The reporter's command line, validated into one ReporterOptions record.
// Arguments are the program's arguments after its path, as UTF-8 bytes; a
// name is matched exactly, a value option's value is always the next
// argument, and a step that needs an option takes its first occurrence at an
// option position. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quill::report {

// A report the launcher filled in already: trimmed texts, at least one flag.
struct PreconfiguredReport {
  std::string description;           // at most 4000 scalar values, no NUL; may be empty
  std::optional<std::string> email;  // non-empty, at most 320 scalar values, no NUL
  bool include_logs_and_settings = false;
  bool include_latest_ui_dump = false;
  bool include_latest_bsod_dump = false;
  bool include_older_dumps = false;

  bool operator==(const PreconfiguredReport&) const = default;
};

struct ReporterOptions {
  std::u16string invoking_local_app_data;    // non-empty, absolute (Windows sense)
  std::u16string invoking_roaming_app_data;  // non-empty, absolute
  std::optional<PreconfiguredReport> preconfigured;
  bool elevated_relaunch = false;  // the folders came from the command line
  // The host account whose files are collected (reporter/invoking_account.h).
  std::uint32_t invoking_uid = 0;
};

inline constexpr std::string_view kOptionPreconfigured = "--preconfigured";
inline constexpr std::string_view kOptionDescription = "--description";
inline constexpr std::string_view kOptionEmail = "--email";
inline constexpr std::string_view kOptionIncludeLogsAndSettings = "--include-logs-and-settings";
inline constexpr std::string_view kOptionIncludeLatestUiDump = "--include-latest-ui-dump";
inline constexpr std::string_view kOptionIncludeLatestBsodDump = "--include-latest-bsod-dump";
inline constexpr std::string_view kOptionIncludeOlderDumps = "--include-older-dumps";
inline constexpr std::string_view kOptionElevatedRelaunch = "--elevated-relaunch";
inline constexpr std::string_view kOptionInvokingLocalAppData = "--invoking-local-app-data";
inline constexpr std::string_view kOptionInvokingRoamingAppData = "--invoking-roaming-app-data";

using OptionsOrError = std::variant<ReporterOptions, std::string>;

// Validates the arguments; the error is one sentence for the message box.
// Without "--elevated-relaunch" the folders are the current user's known
// folders (platform/known_folders.h).
OptionsOrError parse_options(std::span<const std::string> arguments, bool is_administrator);

// The value after the first option-position occurrence of `name`, if any.
// Only meaningful for arguments that passed the recognition pass.
std::optional<std::string> option_value(std::span<const std::string> arguments, std::string_view name);
// Whether `name` stands at any option position.
bool has_option(std::span<const std::string> arguments, std::string_view name);

enum class KnownFolder { LocalAppData, RoamingAppData };
// SHGetKnownFolderPath of the current user's folder, or `error`.
std::variant<std::u16string, std::string> known_folder_path(KnownFolder folder, std::string_view error);

}  // namespace quill::report
