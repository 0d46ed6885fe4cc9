#include "ui_settings/ui_settings_store.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "logging/file_log.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/status.h"
#include "platform/text.h"
#include "service_client/strict_json.h"

namespace quill::ui_lib {

namespace {

constexpr char16_t kFileName[] = u"ui-settings.json";
constexpr const char* kKeys[] = {"closeToTray", "minimizeToTray", "runOnStartup", "trayHintShown"};
// A settings file is four booleans: anything much larger is not one.
constexpr std::size_t kLargestFile = 64 * 1024;

bool* field(UiSettings& settings, std::size_t index) {
  bool* fields[] = {&settings.closeToTray, &settings.minimizeToTray, &settings.runOnStartup, &settings.trayHintShown};
  return fields[index];
}

std::shared_ptr<spdlog::logger> log() { return logging::logger(kUiSettingsLogTarget); }

std::u16string parent_of(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}


}  // namespace

std::string UiSettings::to_json() const {
  return fmt::format(R"({{"closeToTray":{},"minimizeToTray":{},"runOnStartup":{},"trayHintShown":{}}})", closeToTray,
                     minimizeToTray, runOnStartup, trayHintShown);
}

std::string UiSettings::to_file_text() const {
  return fmt::format("{{\n  \"closeToTray\": {},\n  \"minimizeToTray\": {},\n  \"runOnStartup\": {},\n"
                     "  \"trayHintShown\": {}\n}}",
                     closeToTray, minimizeToTray, runOnStartup, trayHintShown);
}

UiSettings parse_ui_settings(std::string text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  const UiSettings defaults;
  if (text.size() > kLargestFile) return defaults;
  Result<nlohmann::json, std::string> parsed = ParseStrictJson(text, 1);
  if (!parsed.ok()) return defaults;
  const nlohmann::json& value = parsed.value();
  UiSettings out;
  if (value.is_object()) {
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      auto found = value.find(kKeys[i]);
      if (found == value.end()) continue;
      if (!found->is_boolean()) return defaults;
      *field(out, i) = found->get<bool>();
    }
    return out;
  }
  if (value.is_array() && value.size() <= std::size(kKeys)) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_boolean()) return defaults;
      *field(out, i) = value[i].get<bool>();
    }
    return out;
  }
  return defaults;
}

std::optional<std::u16string> legacy_config_path(const std::u16string& path) {
  // Components from the last towards the root; the first match wins.
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.find_last_of(u"\\/", end - 1);
    const std::size_t begin = slash == std::u16string::npos ? 0 : slash + 1;
    if (path.compare(begin, end - begin, kAppFolderName) == 0) {
      return path.substr(0, begin) + kLegacyAppFolderName + path.substr(end);
    }
    if (slash == std::u16string::npos) break;
    end = slash;
  }
  return std::nullopt;
}

UiSettingsStore UiSettingsStore::load() {
  std::u16string roaming;
  if (platform::GetRoamingAppDataFolder(roaming) != platform::S_OK) return load_from(kFileName);
  return load_from(roaming + u"\\" + kAppFolderName + u"\\" + kFileName);
}

UiSettingsStore UiSettingsStore::load_from(std::u16string path) {
  const auto exists = [](const std::u16string& p) {
    return platform::QueryFileStatus(p).error == platform::ERROR_SUCCESS;
  };
  std::u16string chosen = path;
  if (!exists(path)) {
    if (std::optional<std::u16string> legacy = legacy_config_path(path); legacy && exists(*legacy)) chosen = *legacy;
  }
  std::string text;
  UiSettings settings;
  platform::FileAttributeData file;
  // A file far larger than four booleans is not read at all.
  if (platform::QueryFileAttributeData(chosen, platform::LinkFollowing::Follow, file) == platform::ERROR_SUCCESS &&
      file.type == platform::FileType::Regular && file.size <= kLargestFile &&
      platform::ReadWholeFile(chosen, text) == platform::ERROR_SUCCESS) {
    settings = parse_ui_settings(std::move(text));
  }
  return UiSettingsStore(std::move(path), settings);
}

UiSettingsStore::UiSettingsStore(UiSettingsStore&& other) noexcept
    : path_(std::move(other.path_)), settings_(other.settings_) {}

UiSettings UiSettingsStore::get() const {
  std::shared_lock lock(mutex_);
  return settings_;
}

template <typename Change>
SettingsChange UiSettingsStore::change(Change&& apply) {
  UiSettings copy;
  {
    std::unique_lock lock(mutex_);
    apply(settings_);
    copy = settings_;
  }
  std::optional<std::string> saveError = save();
  return {copy, std::move(saveError)};
}

SettingsChange UiSettingsStore::set_close_to_tray(bool enabled) {
  return change([&](UiSettings& s) { s.closeToTray = enabled; });
}
SettingsChange UiSettingsStore::set_minimize_to_tray(bool enabled) {
  return change([&](UiSettings& s) { s.minimizeToTray = enabled; });
}
SettingsChange UiSettingsStore::set_run_on_startup(bool enabled) {
  return change([&](UiSettings& s) { s.runOnStartup = enabled; });
}
SettingsChange UiSettingsStore::set_tray_hint_shown() {
  return change([](UiSettings& s) { s.trayHintShown = true; });
}

std::optional<std::string> UiSettingsStore::save() {
  // The save lock orders saves; each writes the record current when it
  // holds the lock, so the last save to finish writes the latest values.
  std::lock_guard saving(saveMutex_);
  const std::string text = get().to_file_text();
  const std::u16string folder = parent_of(path_);
  const auto fail = [](std::string message) -> std::optional<std::string> {
    log()->error("{}", message);
    return message;
  };
  if (!folder.empty()) {
    if (platform::Win32Error made = platform::CreateFolderTree(folder); made != platform::ERROR_SUCCESS) {
      return fail(fmt::format("Failed to create the client settings folder: {}", logging::system_error_text(made)));
    }
  }
  std::uint32_t pid = platform::GetCurrentProcessId();
  const std::u16string temporary =
      (folder.empty() ? std::u16string() : folder + u"\\") + platform::Utf8ToUtf16(fmt::format(".ui-settings-{}.tmp", pid));
  platform::WritableFile file;
  platform::Win32Error error = platform::OpenFileForWriting(temporary, platform::CreateDisposition::CreateAlways, file);
  if (error == platform::ERROR_SUCCESS) error = file.Write(text);
  if (error == platform::ERROR_SUCCESS) error = file.Flush();
  if (const platform::Win32Error closed = file.Close(); error == platform::ERROR_SUCCESS) error = closed;
  if (error == platform::ERROR_SUCCESS) error = platform::ReplaceFileByRename(temporary, path_);
  if (error != platform::ERROR_SUCCESS) {
    platform::RemoveFile(temporary);
    return fail(fmt::format("Failed to write the client settings file: {}", logging::system_error_text(error)));
  }
  if (!folder.empty()) platform::FlushFolder(folder);
  return std::nullopt;
}

}  // namespace quill::ui_lib
