// UpdateManager::check, record_check_failure and run_scheduler.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "logging/file_log.h"
#include "updates/build_settings.h"
#include "updates/document_readers.h"
#include "updates/document_writers.h"
#include "updates/feed_selection.h"
#include "updates/update_manager.h"

namespace quill::ui_lib::updates {

namespace {

constexpr std::uint64_t kLargestFeed = 262'144;
constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kAfterSuccessMs = 79'200'000;

bool may_start_check(UpdatePhase phase) {
  return phase == UpdatePhase::Idle || phase == UpdatePhase::Current || phase == UpdatePhase::Available ||
         phase == UpdatePhase::Failed;
}

std::string notification_key(const UpdateRelease& release) {
  return release.version + ":" + (release.isBeta ? "beta" : "stable");
}

// The feed's body, or the failure text of the fetch.
Result<std::string, std::string> fetch_feed(const UpdateHttpClient& client) {
  using Outcome = Result<std::string, std::string>;
  const std::optional<WebUrl> url = parse_absolute_url(fmt::format("https://{}/latest", kUpdateHost));
  if (!url) return Outcome::Fail("The update-feed URL was invalid.");
  HttpFetch fetch;
  if (std::optional<FetchFailure> failed = HttpFetch::start(client, *url, "application/json", {}, fetch)) {
    if (failed->kind == FetchFailure::Kind::Timeout) return Outcome::Fail("The update service did not respond in time.");
    return Outcome::Fail("Quillmarrow could not reach the update service: " + failed->text);
  }
  if (fetch.url() != fetch_address(*url)) return Outcome::Fail("The update service redirected to an unexpected address.");
  if (fetch.status() != 200) return Outcome::Fail(fmt::format("The update service returned HTTP {}.", fetch.status()));
  if (fetch.content_length() && *fetch.content_length() > kLargestFeed) {
    return Outcome::Fail("The update response was too large.");
  }
  std::string body;
  for (std::string piece;;) {
    if (std::optional<FetchFailure> failed = fetch.next_piece(piece)) {
      if (failed->kind == FetchFailure::Kind::Timeout) return Outcome::Fail("The update response did not finish in time.");
      return Outcome::Fail("The update response could not be read: " + failed->text);
    }
    if (piece.empty()) break;
    if (body.size() + piece.size() > kLargestFeed) return Outcome::Fail("The update response was too large.");
    body += piece;
  }
  return Outcome::Ok(std::move(body));
}

// The release the feed offers, none, or the failure text.
Result<std::optional<UpdateRelease>, std::string> read_feed(const UpdateManager& manager, const std::string& body,
                                                            const std::string& installedVersion) {
  using Outcome = Result<std::optional<UpdateRelease>, std::string>;
  Result<UpdateFeed, std::string> feed = parse_update_feed(body);
  if (!feed.ok()) return Outcome::Fail("The update response was invalid: " + feed.error());
  if (std::optional<std::string> refused = validate_feed(feed.value())) return Outcome::Fail(*refused);
  const UpdateManager::StateGuard state = manager.lock_state();
  Result<ReleaseVersion, std::string> installed = parse_version(installedVersion);
  if (!installed.ok()) return Outcome::Fail(installed.error());
  return Outcome::Ok(select_release(feed.value(), installed.value(), kInstalledChannel == UpdateChannel::Beta,
                                    state->persisted.includeBetaUpdates));
}

void record_success(PersistedState& p, std::uint64_t now, std::uint64_t random) {
  p.lastCheckedAt = now;
  p.consecutiveAutomaticFailures = 0;
  if (p.automaticChecksEnabled) {
    p.nextAutomaticCheckAt = saturating_add(now, kAfterSuccessMs + (random % 241) * kMinute);
  } else {
    p.nextAutomaticCheckAt.reset();
  }
  p.lastError.reset();
}

}  // namespace

void UpdateManager::record_check_failure(UpdateManagerState& state, bool manual, const std::string& failure,
                                         std::uint64_t now, std::uint64_t random) const {
  PersistedState& p = state.persisted;
  if (manual) {
    state.phase = UpdatePhase::Failed;
    state.error = failure;
    p.lastCheckedAt = now;
    p.lastResult = LastCheckResult::Error;
    p.lastError = failure;
    return;
  }
  const std::uint32_t n = p.consecutiveAutomaticFailures == std::numeric_limits<std::uint32_t>::max()
                              ? p.consecutiveAutomaticFailures
                              : p.consecutiveAutomaticFailures + 1;
  p.consecutiveAutomaticFailures = n;
  if (p.automaticChecksEnabled) {
    const std::uint64_t base = std::min<std::uint64_t>(5ull << std::min<std::uint32_t>(n - 1, 7), 360);
    p.nextAutomaticCheckAt = saturating_add(now, (base + random % base) * kMinute);
  }
  if (n <= 2) {
    if (p.availableUpdate) {
      state.phase = UpdatePhase::Available;
    } else {
      state.phase = p.lastResult == LastCheckResult::Current ? UpdatePhase::Current : UpdatePhase::Idle;
    }
    return;
  }
  state.phase = UpdatePhase::Failed;
  p.lastCheckedAt = now;
  p.lastResult = LastCheckResult::Error;
  p.lastError = failure;
}

UpdateStatus UpdateManager::check(bool manual) const {
  const OperationId operation = new_uuid_v4();
  {
    const StateGuard state = lock_state();
    if (!may_start_check(state->phase)) return build_status(*state);
    state->currentOperation = operation;
    state->phase = UpdatePhase::Checking;
    state->error.reset();
  }
  publish_status();

  const std::string installedVersion = status().installedVersion;
  Result<std::optional<UpdateRelease>, std::string> outcome = Result<std::optional<UpdateRelease>, std::string>::Fail("");
  if (Result<std::string, std::string> body = fetch_feed(http_client()); body.ok()) {
    outcome = read_feed(*this, body.value(), installedVersion);
  } else {
    outcome = Result<std::optional<UpdateRelease>, std::string>::Fail(body.error());
  }

  std::optional<UpdateRelease> announce;
  {
    const StateGuard state = lock_state();
    if (state->currentOperation != operation) return build_status(*state);
    state->currentOperation.reset();
    const std::uint64_t now = now_unix_ms();
    const std::uint64_t random = random_from(new_uuid_v4());
    PersistedState& p = state->persisted;
    if (outcome.ok()) {
      record_success(p, now, random);
      if (const std::optional<UpdateRelease>& release = outcome.value()) {
        state->phase = UpdatePhase::Available;
        p.lastResult = LastCheckResult::Available;
        p.availableUpdate = *release;
        if (!manual && p.lastNotifiedRelease != notification_key(*release)) {
          p.lastNotifiedRelease = notification_key(*release);
          announce = *release;
        }
      } else {
        state->phase = UpdatePhase::Current;
        p.lastResult = LastCheckResult::Current;
        p.availableUpdate.reset();
      }
    } else {
      record_check_failure(*state, manual, outcome.error(), now, random);
    }
  }
  // Logged once the lock is released: the log is a file.
  if (!outcome.ok()) logging::logger(kUpdatesLogTarget)->warn("Update check failed: {}", outcome.error());
  UpdateStatus result = save_and_publish();
  if (announce) emit_event("update://available", "{\"release\":" + write_release_compact(*announce) + "}");
  return result;
}

void UpdateManager::run_scheduler(const SchedulerStop& stop) const {
  const std::chrono::milliseconds pause(http_client().timings.schedulerPauseMs);
  for (;;) {
    if (stop.wait(pause)) return;
    bool due = false;
    {
      const StateGuard state = lock_state();
      const PersistedState& p = state->persisted;
      due = p.automaticChecksEnabled && p.nextAutomaticCheckAt && *p.nextAutomaticCheckAt <= now_unix_ms() &&
            may_start_check(state->phase);
    }
    if (due) check(false);
  }
}

}  // namespace quill::ui_lib::updates
