#include "updates/feed_selection.h"

#include <fmt/format.h>

namespace quill::ui_lib::updates {

namespace {

struct Candidate {
  const UpdateRelease* release;
  ReleaseVersion version;
};

std::optional<Candidate> newer_candidate(const std::optional<UpdateRelease>& release, const ReleaseVersion& installed) {
  if (!release) return std::nullopt;
  Result<ReleaseVersion, std::string> version = parse_version(release->version);
  if (!version.ok() || !(version.value() > installed)) return std::nullopt;
  return Candidate{&*release, version.value()};
}

}  // namespace

std::optional<std::string> validate_feed(const UpdateFeed& feed) {
  if (feed.schemaVersion != 1) return fmt::format("Unsupported update response schema {}.", feed.schemaVersion);
  if (feed.latestStable) {
    if (std::optional<std::string> refused = validate_release(*feed.latestStable, false)) return refused;
  }
  if (feed.latestBeta) {
    if (std::optional<std::string> refused = validate_release(*feed.latestBeta, true)) return refused;
  }
  return std::nullopt;
}

std::optional<UpdateRelease> select_release(const UpdateFeed& feed, const ReleaseVersion& installed,
                                            bool installedIsBeta, bool includeBetaUpdates) {
  const std::optional<Candidate> stable = newer_candidate(feed.latestStable, installed);
  const std::optional<Candidate> beta = newer_candidate(feed.latestBeta, installed);
  const Candidate* chosen = nullptr;
  if (includeBetaUpdates) {
    if (stable && beta) {
      chosen = beta->version > stable->version ? &*beta : &*stable;
    } else {
      chosen = stable ? &*stable : (beta ? &*beta : nullptr);
    }
  } else if (stable) {
    chosen = &*stable;
  } else if (installedIsBeta && beta) {
    chosen = &*beta;
  }
  if (chosen == nullptr) return std::nullopt;
  return *chosen->release;
}

}  // namespace quill::ui_lib::updates
