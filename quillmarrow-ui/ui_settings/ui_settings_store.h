// The user's window preferences in ui-settings.json (roaming application
// data, folder com.tallowmere.quillmarrow; read from the former folder
// mere.tallow.quillmarrow when only that one holds the file).
//
// Readers copy the record under the shared lock. Setters change one field
// under the write lock, then save under the save lock: the file is written
// whole to a temporary file in the same folder, flushed and renamed over
// ui-settings.json, so it always ends with the latest values and a crash
// leaves the old or the new file, never a torn one. Qt-free; any thread.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace quill::ui_lib {

inline constexpr char kUiSettingsLogTarget[] = "quillmarrow_ui_lib::ui_settings";
inline constexpr char16_t kAppFolderName[] = u"com.tallowmere.quillmarrow";
inline constexpr char16_t kLegacyAppFolderName[] = u"mere.tallow.quillmarrow";

struct UiSettings {
  bool closeToTray = true;
  bool minimizeToTray = false;
  bool runOnStartup = true;
  bool trayHintShown = false;

  // {"closeToTray":..,"minimizeToTray":..,"runOnStartup":..,"trayHintShown":..}
  std::string to_json() const;
  // The file's pretty layout: two-space indent, no final line break.
  std::string to_file_text() const;
  bool operator==(const UiSettings&) const = default;
};

// The file's text read as settings: leading byte-order marks dropped; an
// object of optional booleans or an array of at most four; anything else
// (bad syntax, a non-boolean, a repeated key, trailing text) gives the
// defaults.
UiSettings parse_ui_settings(std::string text);

// The same path below the legacy folder: the nearest component named
// com.tallowmere.quillmarrow replaced by mere.tallow.quillmarrow; nothing
// when no component is.
std::optional<std::u16string> legacy_config_path(const std::u16string& path);

// The result of a setter: the record after the change and, when the file
// could not be saved, why (the record in memory has the new value anyway).
struct SettingsChange {
  UiSettings settings;
  std::optional<std::string> saveError;
};

class UiSettingsStore {
 public:
  // Reads the file (never fails, writes nothing, logs nothing). The path is
  // the roaming folder's file, or the bare "ui-settings.json" when the known
  // folder cannot be resolved.
  static UiSettingsStore load();
  // A store over an explicit Windows path (tests).
  static UiSettingsStore load_from(std::u16string path);

  UiSettingsStore(UiSettingsStore&& other) noexcept;

  UiSettings get() const;
  const std::u16string& path() const { return path_; }

  SettingsChange set_close_to_tray(bool enabled);
  SettingsChange set_minimize_to_tray(bool enabled);
  SettingsChange set_run_on_startup(bool enabled);
  SettingsChange set_tray_hint_shown();

 private:
  UiSettingsStore(std::u16string path, UiSettings settings) : path_(std::move(path)), settings_(settings) {}
  template <typename Change>
  SettingsChange change(Change&& apply);
  // Writes the latest record; the failure text, logged already.
  std::optional<std::string> save();

  std::u16string path_;
  mutable std::shared_mutex mutex_;
  UiSettings settings_;  // guarded by mutex_
  std::mutex saveMutex_;  // held for a whole save; never with mutex_ held across I/O
};

}  // namespace quill::ui_lib
