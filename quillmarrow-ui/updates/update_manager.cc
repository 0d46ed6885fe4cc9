#include "updates/update_manager.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "logging/file_log.h"
#include "platform/files.h"
#include "platform/folder_security.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "ui_settings/ui_settings_store.h"
#include "updates/build_settings.h"
#include "updates/document_readers.h"
#include "updates/document_writers.h"
#include "updates/release_checks.h"
#include "updates/release_notes.h"
#include "updates/stale_installers.h"

namespace quill::ui_lib::updates {

namespace {

constexpr char16_t kStateFileName[] = u"update-state.json";
constexpr char16_t kDownloadFolderName[] = u"updates";
// The state holds one release at most: a file far larger is not one.
constexpr std::size_t kLargestStateFile = 1024 * 1024;

std::shared_ptr<spdlog::logger> log() { return logging::logger(kUpdatesLogTarget); }

std::u16string parent_of(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

bool file_info_readable(const std::u16string& path) {
  return platform::QueryFileStatus(path).error == platform::ERROR_SUCCESS;
}

// The state file's text read as a state; the defaults for anything else.
PersistedState load_state(const std::u16string& path) {
  std::string text;
  if (platform::ReadWholeFileUpTo(path, kLargestStateFile, text) != platform::ERROR_SUCCESS) return {};
  if (!platform::Utf8ToUtf16Strict(text)) return {};
  std::string_view rest(text);
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  Result<PersistedState, std::string> parsed = parse_persisted_state(rest);
  return parsed.ok() ? parsed.value() : PersistedState{};
}

// Writes a temporary file beside the state file, flushes it and renames it
// over the old one, then flushes the folder: a cut write leaves the old or
// the new document, never part of one. The error text, or nothing.
std::optional<std::string> write_state_file(const std::u16string& path, const std::string& text) {
  const std::u16string folder = parent_of(path);
  const std::u16string temporary =
      (folder.empty() ? std::u16string() : folder + u"\\") +
      platform::Utf8ToUtf16(fmt::format(".update-state-{}.tmp", platform::GetCurrentProcessId()));
  platform::WritableFile file;
  platform::Win32Error error = platform::OpenFileForWriting(temporary, platform::CreateDisposition::CreateAlways, file);
  if (error == platform::ERROR_SUCCESS) error = file.Write(text);
  if (error == platform::ERROR_SUCCESS) error = file.Flush();
  if (const platform::Win32Error closed = file.Close(); error == platform::ERROR_SUCCESS) error = closed;
  if (error == platform::ERROR_SUCCESS) error = platform::ReplaceFileByRename(temporary, path);
  if (error != platform::ERROR_SUCCESS) {
    platform::RemoveFile(temporary);
    return logging::system_error_text(error);
  }
  if (!folder.empty()) platform::FlushFolder(folder);
  return std::nullopt;
}

}  // namespace

struct UpdateManager::Record {
  UpdateAppHandle app;
  UpdatePaths paths;
  UpdateHttpClient client;
  mutable std::mutex mutex;
  UpdateManagerState state;  // guarded by mutex
  // Held for a whole save, the copy included, so saves never overlap and
  // each writes the state of the moment it began; taken before mutex.
  mutable std::mutex saveMutex;

  void emit(const char* event, const std::string& payload) const {
    if (app.emit_event) app.emit_event(event, payload);
  }
};

UpdatePaths resolve_update_paths() {
  UpdatePaths paths{kStateFileName, kDownloadFolderName};
  std::u16string folder;
  if (platform::GetRoamingAppDataFolder(folder) == platform::S_OK) {
    paths.stateFile = folder + u"\\" + kAppFolderName + u"\\" + kStateFileName;
  }
  if (platform::GetLocalAppDataFolder(folder) == platform::S_OK) {
    paths.downloadFolder = folder + u"\\" + kAppFolderName + u"\\" + kDownloadFolderName;
  }
  return paths;
}

Result<UpdateManager, std::string> UpdateManager::create(UpdateAppHandle app) {
  return create_at(std::move(app), resolve_update_paths());
}

Result<UpdateManager, std::string> UpdateManager::create_at(UpdateAppHandle app, UpdatePaths paths) {
  auto record = std::make_shared<Record>();
  record->app = std::move(app);
  record->paths = std::move(paths);
  record->client = {"Quillmarrow/" + record->app.version, record->app.timings};
  if (record->app.imagePath.empty()) {
    platform::Win32Error error = platform::ERROR_SUCCESS;
    platform::GetModuleFileName(32768, &record->app.imagePath, &error);
  }
  const UpdatePaths& p = record->paths;

  std::u16string chosen = p.stateFile;
  if (!file_info_readable(p.stateFile)) {
    if (std::optional<std::u16string> legacy = legacy_config_path(p.stateFile); legacy && file_info_readable(*legacy)) {
      chosen = *legacy;
    }
  }
  PersistedState state = load_state(chosen);

  if (std::optional<std::u16string> legacy = legacy_config_path(p.downloadFolder)) {
    clear_stale_installers(*legacy);
    platform::RemoveEmptyDirectory(*legacy);
  }
  if (state.availableUpdate && validate_release(*state.availableUpdate, state.availableUpdate->isBeta)) {
    state.availableUpdate.reset();
    state.lastResult = LastCheckResult::Error;
    state.lastError = kSavedReleaseDiscarded;
  }
  if (!state.automaticChecksEnabled) {
    state.nextAutomaticCheckAt.reset();
  } else if (!state.nextAutomaticCheckAt) {
    state.nextAutomaticCheckAt = saturating_add(now_unix_ms(), start_up_delay_ms(random_from(new_uuid_v4())));
  }
  record->state.phase = state.availableUpdate ? UpdatePhase::Available : UpdatePhase::Idle;
  record->state.persisted = std::move(state);

  UpdateManager manager(std::move(record));
  manager.persist();
  clear_stale_installers(manager.paths().downloadFolder);
  return Result<UpdateManager, std::string>::Ok(std::move(manager));
}

UpdateManager::StateGuard UpdateManager::lock_state() const { return StateGuard(record_->mutex, record_->state); }

const UpdatePaths& UpdateManager::paths() const { return record_->paths; }

const UpdateHttpClient& UpdateManager::http_client() const { return record_->client; }

const std::u16string& UpdateManager::image_path() const { return record_->app.imagePath; }

void UpdateManager::emit_event(const char* event, const std::string& payload) const { record_->emit(event, payload); }

UpdateStatus UpdateManager::build_status(const UpdateManagerState& state) const {
  const PersistedState& p = state.persisted;
  UpdateStatus status;
  status.installedVersion = record_->app.version;
  status.installedChannel = kInstalledChannel;
  status.architecture = kArchitecture;
  status.automaticChecksEnabled = p.automaticChecksEnabled;
  status.includeBetaUpdates = p.includeBetaUpdates;
  status.phase = state.phase;
  status.lastCheckedAt = p.lastCheckedAt;
  status.nextAutomaticCheckAt = p.nextAutomaticCheckAt;
  status.lastResult = p.lastResult;
  status.lastError = p.lastError;
  status.availableUpdate = p.availableUpdate;
  status.error = state.error;
  status.downloadedBytes = state.downloadedBytes;
  status.totalBytes = state.totalBytes;
  status.percentage = download_percentage(state.downloadedBytes, state.totalBytes);
  return status;
}

UpdateStatus UpdateManager::status() const { return build_status(*lock_state()); }

void UpdateManager::publish_status() const { record_->emit("update://status", status().to_json()); }

void UpdateManager::publish_progress() const {
  DownloadProgress progress;
  {
    const StateGuard state = lock_state();
    progress.downloadedBytes = state->downloadedBytes;
    progress.totalBytes = state->totalBytes;
  }
  progress.percentage = download_percentage(progress.downloadedBytes, progress.totalBytes);
  record_->emit("update://download-progress", progress.to_json());
}

void UpdateManager::persist() const {
  std::lock_guard saving(record_->saveMutex);
  PersistedState copy = lock_state()->persisted;
  const std::u16string& path = record_->paths.stateFile;
  if (const std::u16string folder = parent_of(path); !folder.empty()) {
    if (const platform::Win32Error made = platform::CreateFolderTree(folder); made != platform::ERROR_SUCCESS) {
      log()->error("Failed to create the update settings folder: {}", logging::system_error_text(made));
      return;
    }
  }
  if (std::optional<std::string> failed = write_state_file(path, write_persisted_state(copy))) {
    log()->error("Failed to persist update settings: {}", *failed);
  }
}

UpdateStatus UpdateManager::save_and_publish() const {
  persist();
  UpdateStatus current = status();
  record_->emit("update://status", current.to_json());
  return current;
}

UpdateStatus UpdateManager::set_automatic_checks(bool enabled) const {
  {
    const StateGuard state = lock_state();
    state->persisted.automaticChecksEnabled = enabled;
    if (enabled) {
      state->persisted.nextAutomaticCheckAt =
          saturating_add(now_unix_ms(), start_up_delay_ms(random_from(new_uuid_v4())));
    } else {
      state->persisted.nextAutomaticCheckAt.reset();
    }
  }
  return save_and_publish();
}

UpdateStatus UpdateManager::set_include_beta_updates(bool enabled) const {
  lock_state()->persisted.includeBetaUpdates = enabled;
  return save_and_publish();
}

bool UpdateManager::is_installing() const { return is_install_phase(lock_state()->phase); }

bool UpdateManager::installer_started() const { return lock_state()->installerStarted; }

bool UpdateManager::is_current_download(const OperationId& operation) const {
  const StateGuard state = lock_state();
  return state->currentOperation == operation;
}

UpdateStatus UpdateManager::fail_download(const OperationId& operation, const std::string& message) const {
  UpdateStatus result;
  {
    const StateGuard state = lock_state();
    if (state->currentOperation == operation) {
      state->currentOperation.reset();
      state->cancelSignal.reset();
      if (message == kDownloadCancelled) {
        state->phase = UpdatePhase::Available;
        state->error.reset();
      } else {
        log()->warn("Update installation did not start: {}", message);
        state->phase = UpdatePhase::Failed;
        state->error = message;
      }
      state->downloadedBytes = 0;
      state->totalBytes.reset();
    }
    result = build_status(*state);
  }
  publish_status();
  return result;
}

Result<WebUrl, std::string> UpdateManager::select_download(const UpdateRelease& release) const {
  using Outcome = Result<WebUrl, std::string>;
  if (std::optional<std::string> refused = validate_release(release, release.isBeta)) return Outcome::Fail(*refused);
  const std::string& address =
      std::string_view(kArchitecture) == "arm64" ? release.downloads.arm64 : release.downloads.x64;
  std::optional<WebUrl> url = parse_absolute_url(address);
  if (!url) return Outcome::Fail("The installer URL was invalid.");
  if (std::optional<std::string> refused = validate_installer_url(*url)) return Outcome::Fail(*refused);
  return Outcome::Ok(std::move(*url));
}

std::optional<std::string> UpdateManager::open_release_notes() const {
  std::optional<UpdateRelease> release = lock_state()->persisted.availableUpdate;
  if (!release) return kNoUpdateAvailable;
  if (std::optional<std::string> refused = validate_release(*release, release->isBeta)) return refused;
  return open_release_notes_url(release->releaseNotesUrl);
}

}  // namespace quill::ui_lib::updates
