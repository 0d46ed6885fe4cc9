// What a fetched feed offers: its checks, and the release this build offers
// the user from its stable and beta entries. Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include "updates/release_checks.h"
#include "updates/update_records.h"

namespace quill::ui_lib::updates {

// Schema 1, then latestStable as a stable release and latestBeta as a beta
// one, whatever the user wants; the first failure's sentence.
std::optional<std::string> validate_feed(const UpdateFeed& feed);

// The newer of the stable and beta candidates as the installed channel and
// includeBetaUpdates say; none when nothing is newer than `installed`.
std::optional<UpdateRelease> select_release(const UpdateFeed& feed, const ReleaseVersion& installed,
                                            bool installedIsBeta, bool includeBetaUpdates);

}  // namespace quill::ui_lib::updates
