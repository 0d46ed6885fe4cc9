#include "firewall/known_app_cache.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/text.h"

namespace quill {

void KnownAppCache::Record(DriverAppIdentity identity) {
  maxAppId_ = std::max(maxAppId_.value_or(identity.appId), identity.appId);
  auto at = std::lower_bound(apps_.begin(), apps_.end(), identity.appId,
                             [](const DriverAppIdentity& app, std::uint32_t id) { return app.appId < id; });
  if (at != apps_.end() && at->appId == identity.appId) {
    at->devicePath = std::move(identity.devicePath);
    at->dosPath = std::move(identity.dosPath);
    at->identitySid = std::move(identity.identitySid);
    return;
  }
  newApps_.push_back(identity);
  ++newAppsSincePrune_;
  apps_.insert(at, std::move(identity));
}

void KnownAppCache::Prune(std::vector<std::uint32_t> trackedAppIds, std::optional<std::uint32_t> highestKnown) {
  newAppsSincePrune_ = 0;
  if (!highestKnown) return;
  std::sort(trackedAppIds.begin(), trackedAppIds.end());
  std::erase_if(apps_, [&](const DriverAppIdentity& app) {
    return app.appId <= *highestKnown && !std::binary_search(trackedAppIds.begin(), trackedAppIds.end(), app.appId);
  });
}

std::vector<DriverAppIdentity> KnownAppCache::TakeNewApps() { return std::exchange(newApps_, {}); }

void KnownAppCache::ReturnNewApps(std::vector<DriverAppIdentity> apps) {
  apps.insert(apps.end(), std::make_move_iterator(newApps_.begin()), std::make_move_iterator(newApps_.end()));
  newApps_ = std::move(apps);
}

void KnownAppCache::PromoteIdentity(std::int64_t appDbId, std::int64_t appIdentityDbId) {
  const auto found = std::find_if(apps_.begin(), apps_.end(),
                                  [appDbId](const DriverAppIdentity& app) { return app.appDbId == appDbId; });
  if (found != apps_.end()) found->appIdentityDbId = appIdentityDbId;
}

void KnownAppCache::RecordDatabaseIds(std::span<const DriverAppIdentity> registered) {
  for (const DriverAppIdentity& identity : registered) {
    const auto found = std::lower_bound(apps_.begin(), apps_.end(), identity.appId,
                                        [](const DriverAppIdentity& app, std::uint32_t id) { return app.appId < id; });
    if (found == apps_.end() || found->appId != identity.appId) continue;
    found->appDbId = identity.appDbId;
    found->appIdentityDbId = identity.appIdentityDbId;
  }
}

bool KnownAppCache::Knows(const AppFwRequest& request) const {
  const std::u16string sid = RequestIdentitySid(request);
  return std::any_of(apps_.begin(), apps_.end(), [&](const DriverAppIdentity& app) {
    const std::u16string& path = app.dosPath.empty() ? app.devicePath : app.dosPath;
    return platform::EqualsOrdinalIgnoreCase(path, request.imagePath) &&
           platform::EqualsOrdinalIgnoreCase(app.identitySid, sid);
  });
}

bool KnownAppCache::HasUnknownIdentity(std::span<const AppFwRequest> requests) const {
  return std::any_of(requests.begin(), requests.end(), [this](const AppFwRequest& r) { return !Knows(r); });
}

void KnownAppCache::Clear() {
  apps_.clear();
  names_.clear();
  newApps_.clear();
  newAppsSincePrune_ = 0;
  maxAppId_.reset();
}

}  // namespace quill
