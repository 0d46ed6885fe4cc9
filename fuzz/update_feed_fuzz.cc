// The update feed reader over arbitrary bytes: a fault is one message with
// its position; a feed that reads has both releases checked, and any
// release it holds is written and read back unchanged; the feed's own check
// and the selection then hold: a selected release is one of the feed's and
// newer than the installed version.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updates/document_readers.h"
#include "updates/document_writers.h"
#include "updates/feed_selection.h"
#include "updates/release_checks.h"

namespace {

using quill::fuzz::Check;
namespace updates = quill::ui_lib::updates;

void CheckRelease(const updates::UpdateRelease& release, bool beta) {
  updates::validate_release(release, beta);
  updates::validate_release(release, !beta);
  const std::string state = "{\"availableUpdate\":" + updates::write_release_compact(release) + "}";
  const auto again = updates::parse_persisted_state(state);
  Check(again.ok());
  Check(again.value().availableUpdate == release);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto feed = updates::parse_update_feed(body);
  if (!feed.ok()) {
    Check(feed.error().find(" at line ") != std::string::npos);
    return 0;
  }
  if (feed.value().latestStable) CheckRelease(*feed.value().latestStable, false);
  if (feed.value().latestBeta) CheckRelease(*feed.value().latestBeta, true);
  updates::validate_feed(feed.value());
  const updates::ReleaseVersion installed{1, 0, 4};
  for (const bool beta : {false, true}) {
    for (const bool include : {false, true}) {
      const auto chosen = updates::select_release(feed.value(), installed, beta, include);
      if (!chosen) continue;
      Check(chosen == feed.value().latestStable || chosen == feed.value().latestBeta);
      const auto version = updates::parse_version(chosen->version);
      Check(version.ok() && version.value() > installed);
    }
  }
  return 0;
}
