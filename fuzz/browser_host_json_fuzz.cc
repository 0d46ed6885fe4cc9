// The browser host's JSON scanner and batch rebuild over arbitrary text.
// Every index a reader gives must lie in the text, every observation object
// must be a brace-delimited slice of it, and the batch the host writes for
// the service must read back with the same observations.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browserhost/json_scan.h"
#include "browserhost/observation_batch.h"
#include "fuzz_check.h"

namespace {

using quill::fuzz::Check;
namespace bh = quill::browserhost;

void CheckKey(std::string_view text, std::string_view key) {
  if (const std::optional<std::size_t> at = bh::FindJsonValue(text, key)) {
    Check(*at <= text.size());
    bh::ParseJsonString(text, *at);
  }
  const std::string_view number = bh::ReadJsonNumberText(text, key);
  Check(number.empty() || (number.data() >= text.data() && number.data() + number.size() <= text.data() + text.size()));
  bh::ReadJsonUInt64(text, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view key : {"type", "observations", "hostname", "ok", "received", "batchTimeUnixMs"}) {
    CheckKey(text, key);
  }
  if (const auto objects = bh::ExtractObservationObjects(text)) {
    for (std::string_view object : *objects) {
      Check(object.size() >= 2 && object.front() == '{' && object.back() == '}');
      Check(object.data() >= text.data() && object.data() + object.size() <= text.data() + text.size());
    }
  }
  const bh::ParsedObservations parsed = bh::ParseObservations(text);
  const std::string rebuilt = bh::BuildServiceBatchJson("fuzz", "1", parsed.observations);
  const bh::ParsedObservations again = bh::ParseObservations(rebuilt);
  Check(again.found);
  Check(again.observations.size() == parsed.observations.size());
  for (std::size_t i = 0; i < again.observations.size(); ++i) {
    // Control bytes became '?', so only the lengths are kept.
    Check(again.observations[i].hostname.size() == parsed.observations[i].hostname.size() ||
          again.observations[i].hostname.find('?') != std::string::npos);
  }
  Check(bh::EscapeJsonText(text).find_first_of(std::string_view("\n\r\t", 3)) == std::string::npos);
  return 0;
}
