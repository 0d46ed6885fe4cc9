// The update function's records: the feed that the update service returns,
// the release it announces, and the user's update state kept in
// update-state.json. Plain values; the readers and writers are in
// updates/document_readers.h and updates/document_writers.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quill::ui_lib::updates {

enum class LastCheckResult : std::uint8_t { Never = 0, Current = 1, Available = 2, Error = 3 };
enum class UpdateChannel : std::uint8_t { Stable = 0, Beta = 1 };

// "never", "current", "available", "error".
const char* last_check_result_text(LastCheckResult result);
// "stable", "beta".
const char* update_channel_text(UpdateChannel channel);

struct ReleaseDownloads {
  std::string x64;
  std::string arm64;
  bool operator==(const ReleaseDownloads&) const = default;
};

struct UpdateRelease {
  std::string version;
  bool isBeta = false;
  std::string releaseDate;
  std::string shortDescription;
  std::string releaseNotesUrl;
  ReleaseDownloads downloads;
  bool operator==(const UpdateRelease&) const = default;
};

struct UpdateFeed {
  std::uint32_t schemaVersion = 0;
  std::optional<UpdateRelease> latestStable;
  std::optional<UpdateRelease> latestBeta;
  bool operator==(const UpdateFeed&) const = default;
};

// Every field has its default here, which is also what a missing key reads as.
struct PersistedState {
  bool automaticChecksEnabled = true;
  bool includeBetaUpdates = false;
  std::optional<std::uint64_t> lastCheckedAt;
  std::optional<std::uint64_t> nextAutomaticCheckAt;
  LastCheckResult lastResult = LastCheckResult::Never;
  std::optional<std::string> lastError;
  std::uint32_t consecutiveAutomaticFailures = 0;
  std::optional<std::string> lastNotifiedRelease;
  std::optional<UpdateRelease> availableUpdate;
  bool operator==(const PersistedState&) const = default;
};

}  // namespace quill::ui_lib::updates
