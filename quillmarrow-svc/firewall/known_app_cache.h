// The application identities the driver has reported, as the device client
// caches them: ordered by appId, unique by appId, with the identities added
// since they were last taken and the highest appId seen. Not thread-safe:
// QuillmarrowDevice guards it with its mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firewall/app_fw_request.h"
#include "firewall/driver_app_identity.h"

namespace quill {

class KnownAppCache {
 public:
  // Inserts an identity not seen before (and lists it as new), or replaces
  // the appId, paths and SID of the cached one, keeping its database ids.
  // Raises the highest appId seen.
  void Record(DriverAppIdentity identity);

  const std::vector<DriverAppIdentity>& Apps() const { return apps_; }
  // The identities first recorded since the last call; the list starts over.
  std::vector<DriverAppIdentity> TakeNewApps();
  // True while identities wait for the next TakeNewApps.
  bool HasNewApps() const { return !newApps_.empty(); }
  // Taken identities whose registration failed: new again, before the ones
  // recorded since.
  void ReturnNewApps(std::vector<DriverAppIdentity> apps);
  // Copies the database ids of each registered identity into the cached
  // one with its appId (if it is still cached).
  void RecordDatabaseIds(std::span<const DriverAppIdentity> registered);
  // The first identity of database application `appDbId` gets the
  // identity id its application was promoted to.
  void PromoteIdentity(std::int64_t appDbId, std::int64_t appIdentityDbId);
  std::uint32_t NewAppsSincePrune() const { return newAppsSincePrune_; }
  std::optional<std::uint32_t> MaxAppId() const { return maxAppId_; }

  // Forgets the identities the driver no longer tracks: every identity with
  // an appId of at most `highestKnown` that is not in `trackedAppIds` (the
  // application section of a node snapshot). Identities with higher ids may
  // come from a snapshot taken after the one that listed `trackedAppIds`,
  // and stay; nothing is forgotten without `highestKnown`. Starts the count
  // of new identities since the last pruning over.
  void Prune(std::vector<std::uint32_t> trackedAppIds, std::optional<std::uint32_t> highestKnown);

  // The driver's name table: entry i is its name i.
  std::vector<std::u16string>& Names() { return names_; }

  // True when some request has no cached identity with its image path (the
  // identity's dosPath, or devicePath when that is empty) and its identity
  // SID (RequestIdentitySid), both compared ordinally without regard to case.
  // False for an empty list.
  bool HasUnknownIdentity(std::span<const AppFwRequest> requests) const;

  // Forgets everything (the device was closed).
  void Clear();

 private:
  bool Knows(const AppFwRequest& request) const;

  std::vector<DriverAppIdentity> apps_;  // sorted by appId
  std::vector<std::u16string> names_;
  std::vector<DriverAppIdentity> newApps_;
  std::uint32_t newAppsSincePrune_ = 0;
  std::optional<std::uint32_t> maxAppId_;
};

}  // namespace quill
