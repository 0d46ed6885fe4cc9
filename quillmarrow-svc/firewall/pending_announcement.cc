#include "firewall/pending_announcement.h"

#include <fmt/format.h>

#include "common/json_text.h"

namespace quill {

std::string PendingChangedBody(std::span<const PendingAnnouncement> added, std::uint64_t pendingCount) {
  std::string entries;
  for (const PendingAnnouncement& entry : added) {
    if (!entries.empty()) entries += ',';
    entries += fmt::format(R"({{"appIdentityId":{},"name":"{}"}})", entry.appIdentityId, EscapeJsonString(entry.name));
  }
  return fmt::format(R"({{"pendingCount":{},"added":[{}]}})", pendingCount, entries);
}

}  // namespace quill
