// What the update function shows the frontend: its phase, the status
// record, the download progress and the payload announcing a release, each
// written as compact JSON with every key present (absent values as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "updates/update_records.h"

namespace quill::ui_lib::updates {

enum class UpdatePhase : std::uint8_t {
  Idle = 0,
  Checking = 1,
  Current = 2,
  Available = 3,
  Downloading = 4,
  Verifying = 5,
  AwaitingElevation = 6,
  Failed = 7,
};

// "idle", "checking", ..., "awaitingElevation", "failed".
const char* update_phase_text(UpdatePhase phase);
// Downloading, verifying and awaitingElevation.
bool is_install_phase(UpdatePhase phase);

// min(downloaded, total) / total * 100, at most 100; none without a total
// above 0.
std::optional<double> download_percentage(std::uint64_t downloadedBytes, std::optional<std::uint64_t> totalBytes);

struct UpdateStatus {
  std::string installedVersion;
  UpdateChannel installedChannel = UpdateChannel::Stable;
  std::string architecture;
  bool automaticChecksEnabled = true;
  bool includeBetaUpdates = false;
  UpdatePhase phase = UpdatePhase::Idle;
  std::optional<std::uint64_t> lastCheckedAt;
  std::optional<std::uint64_t> nextAutomaticCheckAt;
  LastCheckResult lastResult = LastCheckResult::Never;
  std::optional<std::string> lastError;
  std::optional<UpdateRelease> availableUpdate;
  std::optional<std::string> error;
  std::uint64_t downloadedBytes = 0;
  std::optional<std::uint64_t> totalBytes;
  std::optional<double> percentage;

  std::string to_json() const;
  bool operator==(const UpdateStatus&) const = default;
};

struct DownloadProgress {
  std::uint64_t downloadedBytes = 0;
  std::optional<std::uint64_t> totalBytes;
  std::optional<double> percentage;

  std::string to_json() const;
};

struct UpdateAvailablePayload {
  UpdateRelease release;

  // {"release":{...}}
  std::string to_json() const;
};

}  // namespace quill::ui_lib::updates
