// ServiceRuntime's application registry: the applications the driver
// numbers get database rows before anything matches or counts them, and
// the statistics follow identities that are promoted or removed.
#include "common/service_log.h"
#include "database/observed_app.h"
#include "host/failure_log.h"
#include "host/service_runtime.h"
#include "quilldrv/control_interface.h"

namespace quill {
namespace {

std::vector<ObservedApp> ObservedAppsOf(const std::vector<DriverAppIdentity>& identities) {
  std::vector<ObservedApp> apps;
  apps.reserve(identities.size());
  for (const DriverAppIdentity& identity : identities) {
    ObservedApp app;
    app.driverAppId = identity.appId;
    app.devicePath = identity.devicePath;
    app.path = identity.dosPath;
    app.sid = identity.identitySid;
    apps.push_back(std::move(app));
  }
  return apps;
}

}  // namespace

void ServiceRuntime::SyncAppRegistry() {
  std::lock_guard lock(statisticsMutex_);
  // Only for its effect on the device's caches: the new identities.
  device_.GetNodeData(QUILL_SECTION_IDENTITIES, 0);
  const std::vector<DriverAppIdentity> newApps = FlushNewDriverApps();
  if (!newApps.empty()) ServiceLog::Info("Synchronized app registry with database; appCount={}", newApps.size());
}

std::vector<DriverAppIdentity> ServiceRuntime::FlushNewDriverApps() {
  std::vector<DriverAppIdentity> newApps = device_.TakeNewApps();
  if (newApps.empty()) return newApps;
  std::vector<ObservedApp> apps = ObservedAppsOf(newApps);
  try {
    database_.UpsertApps(apps);
  } catch (...) {
    // Listed as new again, so that the next sweep registers them.
    device_.ReturnNewApps(std::move(newApps));
    throw;
  }
  for (std::size_t i = 0; i < newApps.size(); ++i) {
    newApps[i].appDbId = apps[i].appId;
    newApps[i].appIdentityDbId = apps[i].appIdentityId;
  }
  device_.RecordDatabaseIds(newApps);
  if (components_.appMetadataResolver) components_.appMetadataResolver->Wake();
  PublishStateChanged("apps", {"list"});
  return newApps;
}

void ServiceRuntime::RegisterListeningApps(std::vector<ServiceContact>& rows) {
  const std::vector<std::int64_t> registered = listeningApps_.Register(rows, database_);
  if (registered.empty()) return;
  if (components_.appMetadataResolver) components_.appMetadataResolver->QueueAppIds(registered);
  PublishStateChanged("apps", {"list"});
}

void ServiceRuntime::ReconcilePromotedApps(const std::vector<std::int64_t>& appIds) {
  if (appIds.empty()) return;
  if (components_.statistics) {
    try {
      components_.statistics->ReconcilePromotedApps(*this, appIds);
    } catch (...) {
      // The metadata changed all the same; the next promotion retries.
      LogCaughtFailure(LogLevel::Warning, "Failed to reconcile statistics after app identity promotion",
                       OtherFailureText::WithWhat);
    }
  }
  PublishAppsMetadataChanged(appIds);
}

void ServiceRuntime::RemoveIdentityQuotaUsage(const std::vector<std::int64_t>& appIdentityIds) {
  if (appIdentityIds.empty() || !components_.statistics) return;
  std::lock_guard lock(statisticsMutex_);
  components_.statistics->RemoveIdentityQuotaUsage(appIdentityIds);
}

}  // namespace quill
