#include "firewall/temporary_grant_store.h"

#include <algorithm>

namespace quill {

std::size_t TemporaryGrantStore::IdentityHash::operator()(std::int64_t appIdentityId) const noexcept {
  std::uint64_t hash = 14695981039346656037ull;
  auto bits = static_cast<std::uint64_t>(appIdentityId);
  for (int i = 0; i < 8; ++i, bits >>= 8) {
    hash ^= bits & 0xFF;
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

std::optional<TemporaryGrant> TemporaryGrantStore::Grant(std::int64_t appIdentityId, std::string_view duration,
                                                         std::int64_t nowUnix, std::uint64_t nowTick) {
  if (appIdentityId < 1) return std::nullopt;
  TemporaryGrant grant{appIdentityId, nowUnix, 0, nowTick, 0, std::string(duration)};
  if (duration != kUntilExitDuration) {
    const std::optional<std::int64_t> seconds = TemporaryDurationSeconds(duration);
    if (!seconds) return std::nullopt;
    grant.expiresAtUnix = nowUnix + *seconds;
    grant.expiresAtTick = nowTick + static_cast<std::uint64_t>(*seconds) * 1000;
  }
  std::lock_guard lock(mutex_);
  grants_[appIdentityId] = grant;
  return grant;
}

bool TemporaryGrantStore::Remove(std::int64_t appIdentityId) {
  std::lock_guard lock(mutex_);
  return grants_.erase(appIdentityId) != 0;
}

std::vector<TemporaryGrant> TemporaryGrantStore::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<TemporaryGrant> grants;
  grants.reserve(grants_.size());
  for (const auto& [id, grant] : grants_) grants.push_back(grant);
  return grants;
}

std::optional<TemporaryGrant> TemporaryGrantStore::Find(std::int64_t appIdentityId) const {
  std::lock_guard lock(mutex_);
  const auto found = grants_.find(appIdentityId);
  if (found == grants_.end()) return std::nullopt;
  return found->second;
}

std::vector<TemporaryGrant> TemporaryGrantStore::TakeExpired(std::uint64_t nowTick) {
  std::lock_guard lock(mutex_);
  std::vector<TemporaryGrant> expired;
  for (auto it = grants_.begin(); it != grants_.end();) {
    if (it->second.expiresAtTick != 0 && nowTick >= it->second.expiresAtTick) {
      expired.push_back(std::move(it->second));
      it = grants_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

std::vector<TemporaryGrant> TemporaryGrantStore::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<TemporaryGrant> all;
  all.reserve(grants_.size());
  for (auto& [id, grant] : grants_) all.push_back(std::move(grant));
  grants_.clear();
  return all;
}

std::vector<TemporaryGrant> TemporaryGrantStore::SnapshotUntilExit() const {
  std::lock_guard lock(mutex_);
  std::vector<TemporaryGrant> untilExit;
  for (const auto& [id, grant] : grants_) {
    if (grant.expiresAtTick == 0) untilExit.push_back(grant);
  }
  return untilExit;
}

std::optional<std::uint64_t> TemporaryGrantStore::NextExpiryTick() const {
  std::lock_guard lock(mutex_);
  std::optional<std::uint64_t> next;
  for (const auto& [id, grant] : grants_) {
    if (grant.expiresAtTick != 0) next = std::min(next.value_or(grant.expiresAtTick), grant.expiresAtTick);
  }
  return next;
}

}  // namespace quill
