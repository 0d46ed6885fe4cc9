// The update feed reader over arbitrary bytes: a fault is one message with
// its position; a feed that reads has both releases checked, and any
// release it holds is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updates/document_readers.h"
#include "updates/document_writers.h"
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
  return 0;
}
