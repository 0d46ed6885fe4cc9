// The one object of the desktop program that owns the update function: the
// user's update state (update-state.json plus the operation in progress)
// under one lock, the paths of the state file and of the download folder,
// the status the frontend shows and the events that announce it.
//
// A cheap handle: copies share one record, which lives as long as any copy.
// One non-reentrant lock guards UpdateManagerState. Every method that is
// said to take it must not be called while the caller holds the guard of
// lock_state(); build_status and select_download take no lock. The lock is
// never held across a file write, a shell call or an event: persist copies
// the state and releases it first, events are emitted after it is released.
// Saves do not overlap: a second lock covers the copy and the write, so the
// file always holds the latest complete document. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pipe_io/result.h"
#include "updates/cancel_signal.h"
#include "updates/http_fetch.h"
#include "updates/scheduler_stop.h"
#include "updates/update_records.h"
#include "updates/update_status.h"
#include "updates/update_time.h"
#include "updates/web_url.h"

namespace quill::ui_lib::updates {

inline constexpr char kUpdatesLogTarget[] = "quillmarrow_ui_lib::updates";
inline constexpr char kSavedReleaseDiscarded[] = "Saved update information was invalid and was discarded.";
inline constexpr char kNoUpdateAvailable[] = "No update is available.";
inline constexpr char kDownloadCancelled[] = "Download cancelled.";

// What the manager needs of the program: its own version, the event channel
// to the frontend (emit failures are the channel's own business), the waits
// of its client and scheduler, and its own program file, whose signer's
// issuing CA must also have issued an installer's signer (the program's own
// path when empty).
struct UpdateAppHandle {
  std::string version;
  std::function<void(const std::string& event, const std::string& payloadJson)> emit_event;
  UpdateTimings timings;
  std::u16string imagePath;
};

// Everything under the manager's lock.
struct UpdateManagerState {
  PersistedState persisted;
  std::optional<std::uint64_t> totalBytes;
  std::uint64_t downloadedBytes = 0;
  std::optional<std::string> error;  // shown with the status, never saved
  std::optional<CancelSender> cancelSignal;
  std::optional<OperationId> currentOperation;
  bool installerStarted = false;  // never cleared in the process
  UpdatePhase phase = UpdatePhase::Idle;
};

// update-state.json in the roaming folder com.tallowmere.quillmarrow and
// the folder "updates" in the local one; the bare relative names when a
// known folder cannot be resolved.
struct UpdatePaths {
  std::u16string stateFile;
  std::u16string downloadFolder;
};
UpdatePaths resolve_update_paths();

class UpdateManager {
 public:
  // Holds the lock while it lives; the state may be read and changed
  // through it.
  class StateGuard {
   public:
    UpdateManagerState* operator->() const { return &state_; }
    UpdateManagerState& operator*() const { return state_; }

   private:
    friend class UpdateManager;
    StateGuard(std::mutex& mutex, UpdateManagerState& state) : lock_(mutex), state_(state) {}
    std::unique_lock<std::mutex> lock_;
    UpdateManagerState& state_;
  };

  // Reads the state (the new place, else the legacy one; defaults for a
  // missing or unreadable file), drops a saved release that fails the
  // release checks, schedules the first automatic check, saves the state to
  // the new place and clears stale installers there and in the legacy
  // download folder. The program holds no update client yet, so this cannot
  // fail; the result type keeps the caller's failure path.
  static Result<UpdateManager, std::string> create(UpdateAppHandle app);
  // The same over explicit paths.
  static Result<UpdateManager, std::string> create_at(UpdateAppHandle app, UpdatePaths paths);

  StateGuard lock_state() const;
  // From the locked state; changes nothing.
  UpdateStatus build_status(const UpdateManagerState& state) const;

  UpdateStatus status() const;
  // Emits "update://status".
  void publish_status() const;
  // Emits "update://download-progress".
  void publish_progress() const;
  // Writes the persisted fields; failures are logged and change nothing.
  void persist() const;
  // persist, then the status, also emitted as "update://status".
  UpdateStatus save_and_publish() const;

  // On: the next automatic check 5 to 30 minutes from now; off: none.
  UpdateStatus set_automatic_checks(bool enabled) const;
  UpdateStatus set_include_beta_updates(bool enabled) const;

  bool is_installing() const;
  bool installer_started() const;
  bool is_current_download(const OperationId& operation) const;
  // Ends a download or installation that did not start the installer; only
  // the current operation changes the state, the status is published in any
  // case.
  UpdateStatus fail_download(const OperationId& operation, const std::string& message) const;

  // The installer address of this build's architecture, checked.
  Result<WebUrl, std::string> select_download(const UpdateRelease& release) const;

  // One check of the feed (manual: asked for by the user); never fails, the
  // outcome is in the status. Blocking.
  UpdateStatus check(bool manual) const;
  // The bookkeeping of a failed check; the caller holds the lock.
  void record_check_failure(UpdateManagerState& state, bool manual, const std::string& failure, std::uint64_t now,
                            std::uint64_t random) const;
  // The automatic-check loop: a pause, a test whether a check is due, the
  // check; until `stop` is requested (never, in the program).
  void run_scheduler(const SchedulerStop& stop) const;

  // Downloads, verifies and starts the available release's installer;
  // never fails, the outcome is in the status. Blocking.
  UpdateStatus download_and_install() const;
  // Deletes the file, then fail_download.
  UpdateStatus abandon_installer(const OperationId& operation, const std::u16string& path,
                                 const std::string& message) const;
  // The command cancel_update_download: stops a download in progress and
  // removes its partial file; any other phase only answers the status.
  UpdateStatus cancel_download() const;

  const UpdateHttpClient& http_client() const;
  // Any event to the frontend.
  void emit_event(const char* event, const std::string& payload) const;
  const std::u16string& image_path() const;
  // Opens the available release's notes; nothing or the reason it did not.
  std::optional<std::string> open_release_notes() const;

  const UpdatePaths& paths() const;

 private:
  struct Record;
  explicit UpdateManager(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  std::shared_ptr<Record> record_;
};

}  // namespace quill::ui_lib::updates
