// UpdateManager::download_and_install, abandon_installer and
// cancel_download.
#include <fmt/format.h>

#include <chrono>
#include <future>
#include <thread>

#include "logging/file_log.h"
#include "platform/files.h"
#include "updates/installer_files.h"
#include "updates/installer_verification.h"
#include "updates/release_checks.h"
#include "updates/update_manager.h"

namespace quill::ui_lib::updates {

namespace {

constexpr std::uint64_t kLargestInstaller = 536'870'912;
constexpr std::uint64_t kLargestSignature = 1'048'576;

using Clock = std::chrono::steady_clock;

// One file of an attempt: where it comes from and goes, how large it may
// be, and whether its progress is the attempt's.
struct TransferTarget {
  const WebUrl* url;
  const std::u16string* partial;
  std::uint64_t largest;
  bool reportsProgress;
};

class Transfer {
 public:
  Transfer(const UpdateManager& manager, const OperationId& operation, CancelReceiver cancel)
      : manager_(manager), operation_(operation), cancel_(std::move(cancel)) {}

  // Nothing, or the failure text; the partial file is the caller's to delete.
  std::optional<std::string> run(const TransferTarget& target) {
    HttpFetch fetch;
    const auto cancelled = [receiver = cancel_] { return receiver.state() != CancelState::Open; };
    if (std::optional<FetchFailure> failed =
            HttpFetch::start(manager_.http_client(), *target.url, "application/octet-stream", cancelled, fetch)) {
      switch (failed->kind) {
        case FetchFailure::Kind::Cancelled: return std::string(kDownloadCancelled);
        case FetchFailure::Kind::Timeout: return std::string("The installer server did not respond in time.");
        case FetchFailure::Kind::Client: return "The installer download failed: " + failed->text;
      }
    }
    if (fetch.url() != fetch_address(*target.url)) return std::string("The installer download redirected to an unexpected address.");
    if (fetch.status() != 200) return fmt::format("The installer server returned HTTP {}.", fetch.status());
    const std::optional<std::uint64_t> expected = fetch.content_length();
    if (expected && (*expected == 0 || *expected > target.largest)) return std::string("The installer size was invalid.");
    if (!accept_response(expected, target.reportsProgress)) return std::string(kDownloadCancelled);

    platform::WritableFile file;
    if (platform::Win32Error error =
            platform::OpenFileForWriting(*target.partial, platform::CreateDisposition::CreateAlways, file)) {
      return "The installer file could not be created: " + logging::system_error_text(error);
    }
    lastProgress_ = Clock::now();
    std::uint64_t received = 0;
    for (std::string piece;;) {
      if (std::optional<FetchFailure> failed = fetch.next_piece(piece)) {
        switch (failed->kind) {
          case FetchFailure::Kind::Cancelled: return std::string(kDownloadCancelled);
          case FetchFailure::Kind::Timeout: return std::string("The installer download stopped responding.");
          case FetchFailure::Kind::Client: return "The installer download was interrupted: " + failed->text;
        }
      }
      if (piece.empty()) break;
      if (cancel_.state() == CancelState::Cancelled || !manager_.is_current_download(operation_)) {
        return std::string(kDownloadCancelled);
      }
      const std::uint64_t count = received + piece.size();
      if (count < received) return std::string("The installer size was invalid.");
      if (count > target.largest || (expected && count > *expected)) {
        return std::string("The installer exceeded its expected size.");
      }
      if (platform::Win32Error error = file.Write(piece)) {
        return "The installer file could not be written: " + logging::system_error_text(error);
      }
      received = count;
      if (target.reportsProgress) note_progress(received, expected);
    }
    if (platform::Win32Error error = file.Flush()) {
      return "The installer file could not be completed: " + logging::system_error_text(error);
    }
    if (received == 0 || (expected && *expected != received)) return std::string("The installer download was incomplete.");
    if (target.reportsProgress) final_progress();
    file.Close();
    return std::nullopt;
  }

 private:
  bool accept_response(std::optional<std::uint64_t> expected, bool reportsProgress) {
    {
      const UpdateManager::StateGuard state = manager_.lock_state();
      if (state->currentOperation != operation_) return false;
      if (reportsProgress) state->totalBytes = expected;
    }
    if (reportsProgress) manager_.publish_progress();
    return true;
  }

  void note_progress(std::uint64_t received, std::optional<std::uint64_t> expected) {
    {
      const UpdateManager::StateGuard state = manager_.lock_state();
      if (state->currentOperation == operation_) {
        state->downloadedBytes = std::max(state->downloadedBytes, received);
        state->totalBytes = expected;
      }
    }
    if (Clock::now() - lastProgress_ >= spacing()) {
      manager_.publish_progress();
      lastProgress_ = Clock::now();
    }
  }

  void final_progress() {
    const Clock::time_point due = lastProgress_ + spacing();
    if (Clock::now() < due) std::this_thread::sleep_until(due);
    manager_.publish_progress();
  }

  std::chrono::milliseconds spacing() const {
    return std::chrono::milliseconds(manager_.http_client().timings.progressSpacingMs);
  }

  const UpdateManager& manager_;
  const OperationId& operation_;
  CancelReceiver cancel_;
  Clock::time_point lastProgress_;
};

void remove_quietly(const std::u16string& path) { platform::RemoveFile(path); }

// A blocking step on a worker thread of its own, awaited; the worker's
// failure as text.
template <typename Step>
auto on_worker(Step step) -> Result<decltype(step()), std::string> {
  using Outcome = Result<decltype(step()), std::string>;
  try {
    std::packaged_task<decltype(step())()> task(std::move(step));
    std::future<decltype(step())> done = task.get_future();
    std::thread(std::move(task)).join();
    return Outcome::Ok(done.get());
  } catch (const std::exception& failure) {
    return Outcome::Fail(failure.what());
  }
}

}  // namespace

UpdateStatus UpdateManager::abandon_installer(const OperationId& operation, const std::u16string& path,
                                              const std::string& message) const {
  remove_quietly(path);
  remove_quietly(path + u".p7s");
  return fail_download(operation, message);
}

UpdateStatus UpdateManager::download_and_install() const {
  const OperationId operation = new_uuid_v4();
  std::optional<InstallerFiles> files;
  std::optional<WebUrl> url;
  std::optional<WebUrl> signatureUrl;
  std::string version;
  std::optional<CancelReceiver> cancel;
  {
    const StateGuard state = lock_state();
    if (is_install_phase(state->phase)) return build_status(*state);
    const auto refuse = [&](const std::string& message) {
      state->phase = UpdatePhase::Failed;
      state->error = message;
      return build_status(*state);
    };
    if (!state->persisted.availableUpdate) return refuse("No update is available to download.");
    Result<WebUrl, std::string> selected = select_download(*state->persisted.availableUpdate);
    if (!selected.ok()) return refuse(selected.error());
    files = installer_files(paths().downloadFolder, selected.value(), operation);
    if (!files) return refuse("The installer URL has no file name.");
    url = selected.value();
    signatureUrl = url;
    signatureUrl->path.back() += ".p7s";
    CancelSender sender;
    cancel = sender.receiver();
    state->currentOperation = operation;
    state->cancelSignal = std::move(sender);
    state->phase = UpdatePhase::Downloading;
    state->error.reset();
    state->downloadedBytes = 0;
    state->totalBytes.reset();
    version = state->persisted.availableUpdate->version;
  }
  publish_status();

  const auto fail_transfer = [&](const std::string& message) {
    remove_quietly(files->partial);
    remove_quietly(files->partialSignature);
    return fail_download(operation, message);
  };
  if (platform::Win32Error error = platform::CreateFolderTree(paths().downloadFolder)) {
    return fail_transfer("The update folder could not be created: " + logging::system_error_text(error));
  }
  remove_quietly(files->partial);
  remove_quietly(files->partialSignature);
  Transfer transfer(*this, operation, *cancel);
  if (std::optional<std::string> failed = transfer.run({&*url, &files->partial, kLargestInstaller, true})) {
    return fail_transfer(*failed);
  }
  if (std::optional<std::string> failed =
          transfer.run({&*signatureUrl, &files->partialSignature, kLargestSignature, false})) {
    return fail_transfer(*failed);
  }

  if (!is_current_download(operation)) {
    remove_quietly(files->partial);
    remove_quietly(files->partialSignature);
    return status();
  }
  remove_quietly(files->installer);
  remove_quietly(files->signature);
  platform::Win32Error moved = platform::ReplaceFileByRename(files->partial, files->installer);
  if (moved == platform::ERROR_SUCCESS) moved = platform::ReplaceFileByRename(files->partialSignature, files->signature);
  if (moved != platform::ERROR_SUCCESS) {
    remove_quietly(files->partial);
    remove_quietly(files->partialSignature);
    remove_quietly(files->installer);
    return fail_download(operation, "The downloaded installer could not be finalized: " + logging::system_error_text(moved));
  }
  {
    const StateGuard state = lock_state();
    const bool current = state->currentOperation == operation;
    if (current) {
      state->phase = UpdatePhase::Verifying;
      state->cancelSignal.reset();
    }
    if (!current) {
      remove_quietly(files->installer);
      remove_quietly(files->signature);
      return build_status(*state);
    }
  }
  publish_status();

  Result<ReleaseVersion, std::string> expected = parse_version(version);
  if (!expected.ok()) return abandon_installer(operation, files->installer, expected.error());
  const std::u16string installer = files->installer;
  const std::u16string ownImage = image_path();
  auto verified = on_worker([&] { return verify_installer(installer, expected.value(), ownImage); });
  if (!verified.ok()) return abandon_installer(operation, installer, "Installer verification failed: " + verified.error());
  if (!verified.value().ok()) return abandon_installer(operation, installer, verified.value().error());
  platform::ReadableFile lock = std::move(verified.value().value());
  {
    const StateGuard state = lock_state();
    if (state->currentOperation != operation) {
      lock.Close();
      remove_quietly(installer);
      remove_quietly(installer + u".p7s");
      return build_status(*state);
    }
    state->phase = UpdatePhase::AwaitingElevation;
  }
  publish_status();

  auto started = on_worker([&] {
    std::optional<std::string> failure = launch_installer(installer);
    lock.Close();
    return failure;
  });
  std::optional<std::string> failure;
  if (!started.ok()) {
    failure = "The installer could not be started: " + started.error();
  } else {
    failure = started.value();
  }
  if (failure) {
    remove_quietly(installer);
    remove_quietly(installer + u".p7s");
    return fail_download(operation, *failure);
  }
  UpdateStatus result;
  {
    const StateGuard state = lock_state();
    if (state->currentOperation == operation) {
      state->currentOperation.reset();
      state->cancelSignal.reset();
      state->installerStarted = true;
    }
    result = build_status(*state);
  }
  publish_status();
  return result;
}

UpdateStatus UpdateManager::cancel_download() const {
  std::optional<InstallerFiles> files;
  {
    const StateGuard state = lock_state();
    if (state->phase != UpdatePhase::Downloading) return build_status(*state);
    if (state->cancelSignal) {
      state->cancelSignal->send_cancel();
      state->cancelSignal.reset();
    }
    const std::optional<OperationId> operation = std::exchange(state->currentOperation, std::nullopt);
    state->phase = UpdatePhase::Available;
    state->error.reset();
    state->downloadedBytes = 0;
    state->totalBytes.reset();
    if (state->persisted.availableUpdate && operation) {
      if (Result<WebUrl, std::string> url = select_download(*state->persisted.availableUpdate); url.ok()) {
        files = installer_files(paths().downloadFolder, url.value(), *operation);
      }
    }
  }
  if (files) {
    remove_quietly(files->partial);
    remove_quietly(files->partialSignature);
  }
  publish_status();
  return status();
}

}  // namespace quill::ui_lib::updates
