// What the service remembers of the pending approvals between ask passes:
// the held requests already recorded as approvals, and the identities a
// "firewall.pending_changed" event already announced. Both start empty at
// every start; one mutex guards both.
//
// Threads: any; each member takes the lock for its own step.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

#include "common/fnv1a.h"
#include "firewall/pending_announcement.h"

namespace quill {

class ApprovalBook {
 public:
  // Keeps only the recorded ids that are among `heldRequestIds`.
  void KeepRecordedRequests(const std::unordered_set<std::uint64_t, Fnv1aIdHash>& heldRequestIds);
  // False when the request was recorded already.
  bool RecordRequest(std::uint64_t requestId);
  void ForgetRequest(std::uint64_t requestId);

  // Forgets every announced identity that is not in `pending`, then
  // announces each one of `pending` (in order) not yet announced; returns
  // those.
  std::vector<PendingAnnouncement> Announce(std::span<const PendingAnnouncement> pending);
  void MarkAnnounced(std::int64_t appIdentityId);
  // A decision ends the announcement: the identity can be announced again.
  void ForgetAnnouncement(std::int64_t appIdentityId);
  std::set<std::int64_t> AnnouncedIdentities() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::uint64_t, Fnv1aIdHash> recordedRequestIds_;   // mutex_
  std::unordered_set<std::int64_t, Fnv1aIdHash> announcedIdentities_;   // mutex_
};

}  // namespace quill
