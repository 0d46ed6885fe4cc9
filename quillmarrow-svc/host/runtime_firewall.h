// The service's filtering-engine objects, shared by the runtime's firewall
// slots: the WFP manager, the filter catalog and the ownership history of
// the runtime filters.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "database/app_db.h"
#include "firewall/running_processes.h"
#include "firewall/runtime_filter_attribution_history.h"
#include "firewall/temporary_grant_store.h"
#include "firewall/wfp_filter_catalog.h"
#include "firewall/wfp_manager.h"
#include "platform/filtering_engine_api.h"

namespace quill {

struct RuntimeFirewall {
  using ProcessScan = std::function<std::vector<RunningProcess>()>;

  explicit RuntimeFirewall(platform::FilteringEngineApi& engine, ProcessScan scan = ScanRunningProcesses)
      : manager(engine), catalog(engine), scanProcesses(std::move(scan)) {}

  WfpManager manager;
  WfpFilterCatalog catalog;
  RuntimeFilterAttributionHistory attributions;

  // Serialises every change of grants, approvals and per-application
  // policies; taken before the settings lock, the manager's lock and the
  // grant store's own.
  std::mutex stateLock;
  TemporaryGrantStore grants;
  std::map<std::int64_t, std::uint64_t> exitWatch;  // stateLock: identity -> tick first seen absent
  std::set<std::int64_t> restoreRetryIdentities;    // stateLock
  ProcessScan scanProcesses;

  // Serialises the publication of attribution records, so that the history
  // and the database take them in the engine's order. Taken after
  // stateLock, before the manager's, the database's and the history's.
  std::mutex publishLock;
  // Records the history has and the database refused; stored first by the
  // next publication.
  std::vector<RuntimeFilterAttribution> unstoredAttributions;  // publishLock
};

// Retires the attributions a previous run left active (at `now`, Unix
// seconds) and loads every stored one into the history.
void LoadRuntimeFilterAttributions(RuntimeFirewall& firewall, AppDb& database, std::int64_t now);

// Takes the attribution records the WFP manager queued, applies them to the
// history, tells the catalog about each installed filter and stores them.
// The history follows the engine whatever the database does, so that a
// rollback finds the filters a change installed; a database failure reaches
// the caller, and the records it refused wait for the next publication.
void PublishRuntimeFilterAttributions(RuntimeFirewall& firewall, AppDb& database);

}  // namespace quill
