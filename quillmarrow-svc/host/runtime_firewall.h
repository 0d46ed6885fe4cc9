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
};

// Retires the attributions a previous run left active (at `now`, Unix
// seconds) and loads every stored one into the history.
void LoadRuntimeFilterAttributions(RuntimeFirewall& firewall, AppDb& database, std::int64_t now);

// Takes the attribution records the WFP manager queued, stores them, tells
// the catalog about each installed filter and applies them to the history.
// A database failure reaches the caller, and those records are lost to the
// history; the filters themselves stay.
void PublishRuntimeFilterAttributions(RuntimeFirewall& firewall, AppDb& database);

}  // namespace quill
