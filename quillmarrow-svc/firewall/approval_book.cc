#include "firewall/approval_book.h"

namespace quill {

void ApprovalBook::KeepRecordedRequests(const std::unordered_set<std::uint64_t, Fnv1aIdHash>& heldRequestIds) {
  std::lock_guard lock(mutex_);
  std::erase_if(recordedRequestIds_, [&](std::uint64_t id) { return !heldRequestIds.contains(id); });
}

bool ApprovalBook::RecordRequest(std::uint64_t requestId) {
  std::lock_guard lock(mutex_);
  return recordedRequestIds_.insert(requestId).second;
}

void ApprovalBook::ForgetRequest(std::uint64_t requestId) {
  std::lock_guard lock(mutex_);
  recordedRequestIds_.erase(requestId);
}

std::vector<PendingAnnouncement> ApprovalBook::Announce(std::span<const PendingAnnouncement> pending) {
  std::unordered_set<std::int64_t, Fnv1aIdHash> pendingIds;
  for (const PendingAnnouncement& entry : pending) pendingIds.insert(entry.appIdentityId);
  std::vector<PendingAnnouncement> added;
  std::lock_guard lock(mutex_);
  std::erase_if(announcedIdentities_, [&](std::int64_t id) { return !pendingIds.contains(id); });
  for (const PendingAnnouncement& entry : pending) {
    if (announcedIdentities_.insert(entry.appIdentityId).second) added.push_back(entry);
  }
  return added;
}

void ApprovalBook::MarkAnnounced(std::int64_t appIdentityId) {
  std::lock_guard lock(mutex_);
  announcedIdentities_.insert(appIdentityId);
}

void ApprovalBook::ForgetAnnouncement(std::int64_t appIdentityId) {
  std::lock_guard lock(mutex_);
  announcedIdentities_.erase(appIdentityId);
}

std::set<std::int64_t> ApprovalBook::AnnouncedIdentities() const {
  std::lock_guard lock(mutex_);
  return {announcedIdentities_.begin(), announcedIdentities_.end()};
}

}  // namespace quill
