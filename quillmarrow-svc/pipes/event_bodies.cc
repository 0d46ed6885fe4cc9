#include "pipes/event_bodies.h"

#include <fmt/format.h>

#include "common/json_text.h"

namespace quill {

std::string StateChangedBody(std::string_view domain, std::uint64_t revision, std::span<const std::string> keys) {
  std::string keysText;
  for (const std::string& key : keys) {
    if (!keysText.empty()) keysText += ',';
    keysText += '"';
    keysText += EscapeJsonString(key);
    keysText += '"';
  }
  return fmt::format(R"({{"domain":"{}","revision":{},"keys":[{}]}})", EscapeJsonString(domain), revision, keysText);
}

std::string AppsMetadataChangedBody(std::span<const std::int64_t> appIds, std::uint64_t revision) {
  return fmt::format(R"({{"changedAppIds":[{}],"metadataRevision":{}}})", fmt::join(appIds, ","), revision);
}

}  // namespace quill
