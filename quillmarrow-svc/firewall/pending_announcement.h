// The "added" entries of "firewall.pending_changed" and the event's body.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quill {

struct PendingAnnouncement {
  std::int64_t appIdentityId = 0;
  std::string name;  // UTF-8
};

// {"pendingCount":<n>,"added":[{"appIdentityId":<id>,"name":"<name>"},...]}
std::string PendingChangedBody(std::span<const PendingAnnouncement> added, std::uint64_t pendingCount);

}  // namespace quill
