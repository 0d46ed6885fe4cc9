// The temporary grants of the service: at most one per application
// identity, in memory only (they end with the service).
//
// Thread-safe: every operation holds the store's own mutex for its whole
// run; callers that change grants with filters take the firewall state lock
// first.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "firewall/temporary_grant.h"

namespace quill {

class TemporaryGrantStore {
 public:
  // Stores (or replaces) the identity's grant and returns a copy; nothing
  // for an id below 1 or a label that is neither "untilExit" nor on the
  // duration ladder.
  std::optional<TemporaryGrant> Grant(std::int64_t appIdentityId, std::string_view duration, std::int64_t nowUnix,
                                      std::uint64_t nowTick);
  // True when a grant was removed.
  bool Remove(std::int64_t appIdentityId);
  std::vector<TemporaryGrant> Snapshot() const;
  // A copy of the identity's grant, if it has one.
  std::optional<TemporaryGrant> Find(std::int64_t appIdentityId) const;
  // Removes and returns the timed grants whose tick has come.
  std::vector<TemporaryGrant> TakeExpired(std::uint64_t nowTick);
  std::vector<TemporaryGrant> TakeAll();
  // Copies of the "untilExit" grants.
  std::vector<TemporaryGrant> SnapshotUntilExit() const;
  // The earliest expiry tick of a timed grant; nothing without one.
  std::optional<std::uint64_t> NextExpiryTick() const;

 private:
  // FNV-1a 64 over the id's eight bytes.
  struct IdentityHash {
    std::size_t operator()(std::int64_t appIdentityId) const noexcept;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, TemporaryGrant, IdentityHash> grants_;  // guarded by mutex_
};

}  // namespace quill
