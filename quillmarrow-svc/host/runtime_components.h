// The components of other service areas that ServiceRuntime owns, starts,
// wakes and stops, each behind the small interface the runtime needs of it.
// An area fills its slot in RuntimeComponents when its component exists; an
// empty slot makes the runtime skip the component's steps with one log line
// at start-up (and leaves its workers unstarted).
//
// Threads: the runtime calls Start/Stop-like members from the start-up and
// stop thread, the worker bodies on their own worker threads, and the
// power/network members from the SCM handler and system notification
// threads. Each component guards its own state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip_address_key.h"
#include "config/firewall_rule.h"
#include "config/service_config.h"
#include "database/app_metadata_record.h"

namespace quill {

class AppDb;
class LocalDeviceInventory;
class ServiceRuntime;
struct DiscardTelemetryBatch;
struct RuntimeFirewall;
class RuntimeStatistics;

// The WFP manager: the persistent and dynamic engine sessions.
class WfpEngineComponent {
 public:
  virtual ~WfpEngineComponent() = default;
  // Opens both sessions and commits the start-up transaction; throws on any
  // failure, with nothing committed.
  virtual void Open(const std::vector<FirewallRule>& rules, bool appFirewallEnabled,
                    bool emergencyTrafficStopEnabled) = 0;
  // Closes both sessions (the runtime rule filters go with the dynamic one);
  // throws on failure.
  virtual void Close() = 0;
};

// The WFP filter catalog. It takes its epoch from the database and stores
// its snapshot batches there itself.
class FilterCatalogComponent {
 public:
  virtual ~FilterCatalogComponent() = default;
  // Called after each stored batch, with whether a snapshot of it was
  // resolved.
  using BatchStored = std::function<void(bool anyResolved)>;
  // Throws std::runtime_error with "Cannot create filter catalog events",
  // "Cannot open filter catalog WFP session" or "Cannot subscribe to WFP
  // filter changes", having stopped itself.
  virtual void Start(AppDb& database, BatchStored batchStored) = 0;
  // No effect when not started.
  virtual void Stop() = 0;
};

// The stored decisions as start-up rules, and the ownership history of the
// runtime filters.
class FirewallRulesComponent {
 public:
  virtual ~FirewallRulesComponent() = default;
  // Retires the attributions still active from a previous run (now in Unix
  // seconds) and loads the stored ones into the runtime's attribution map.
  virtual void LoadRuntimeFilterAttributions(AppDb& database, std::int64_t now) = 0;
  // The start-up rule list from the stored decisions; passes it through
  // SelectStartupFirewallRules last.
  virtual std::vector<FirewallRule> CollectRuntimeFirewallRules(AppDb& database) = 0;
  // Writes the attributions recorded while rules were added.
  virtual void PublishRuntimeFilterAttributions(AppDb& database) = 0;
  // Clean-up: marks every active attribution retired (now in Unix seconds).
  virtual void RetireActiveRuntimeFilterAttributions(AppDb& database, std::int64_t now) = 0;
};

// The decision road: the driver's held requests and the UI's answers.
class FirewallControlComponent {
 public:
  virtual ~FirewallControlComponent() = default;
  // Reads and answers the driver's held requests; throws Windows errors of
  // the driver requests. On the notification worker's thread.
  virtual void ProcessAppFwRequests(ServiceRuntime& runtime) = 0;
  // The filtering-engine objects the UI's firewall requests work on; null
  // for a component that serves none.
  virtual RuntimeFirewall* Firewall() { return nullptr; }
};

// The temporary grants' worker.
class TemporaryGrantsComponent {
 public:
  virtual ~TemporaryGrantsComponent() = default;
  // The temporary-firewall-grants worker; returns once the stop is
  // requested and handles its own failures.
  virtual void TemporaryGrantLoop(ServiceRuntime& runtime) = 0;
};

// The UI pipe server, with the runtime's request dispatcher installed.
class UiPipeServerComponent {
 public:
  virtual ~UiPipeServerComponent() = default;
  // Installs the runtime's request dispatcher under the server's lock.
  virtual void InstallRequestHandler(ServiceRuntime& runtime) = 0;
  // Starts accepting; `startTime` is the steady-clock start of start-up.
  virtual void Start(std::chrono::steady_clock::time_point startTime) = 0;
  // Goodbye to every session, closes them, joins; no effect when not started.
  virtual void Stop() = 0;
  // Queues one event to every open session.
  virtual void BroadcastEvent(std::string_view topic, std::string_view message) = 0;
  // Whether a session is still live (the finished ones are dropped first).
  virtual bool HasClients() = 0;
};

// The browser host pipe server.
class BrowserPipeServerComponent {
 public:
  virtual ~BrowserPipeServerComponent() = default;
  // Installs the runtime's browser batch handler and starts the server
  // thread when it has none.
  virtual void Start(ServiceRuntime& runtime) = 0;
  virtual void Stop() = 0;
};

// The address-metadata resolver.
class IpMetadataResolverComponent {
 public:
  virtual ~IpMetadataResolverComponent() = default;
  virtual void ApplyConfig(const ServiceConfig& config) = 0;
  // When not started; `database` is where it stores what it learns, open
  // until Stop.
  virtual void Start(AppDb& database) = 0;
  virtual void Stop() = 0;   // no effect when not started
  // Queues reverse lookups of the addresses; nothing before Start.
  virtual void EnqueueReverseLookups(const std::vector<IpAddressKey>& keys) = 0;
};

// The application metadata resolver.
class AppMetadataResolverComponent {
 public:
  virtual ~AppMetadataResolverComponent() = default;
  using ChangedCallback = std::function<void(const std::vector<std::int64_t>& appIds)>;
  virtual void SetChangedCallback(ChangedCallback callback) = 0;
  // When no worker exists; `database` holds the applications, open until Stop.
  virtual void Start(AppDb& database) = 0;
  virtual void Wake() = 0;
  // Queues applications for the next round, then wakes the worker.
  virtual void QueueAppIds(const std::vector<std::int64_t>& appIds) {
    (void)appIds;
    Wake();
  }
  virtual void Stop() = 0;   // no effect when not started
  // Resolves one application now (its signature too when asked) and stores
  // the result; nothing when the application is gone or cannot be resolved.
  virtual std::optional<AppMetadataRecord> RefreshApp(std::int64_t appId, bool verifySignature) = 0;
  // Re-derives every stored application; the ids rewritten.
  virtual std::vector<std::int64_t> RefreshMetadata() { return {}; }
  // The data URL of an icon token (size 16..256); empty without icons.
  virtual std::string GetIconDataUrl(std::string_view token, std::int32_t size) {
    (void)token;
    (void)size;
    return {};
  }
};

// Usage of the current quota periods, as start-up logs it.
struct QuotaUsageSummary {
  std::uint64_t localIn = 0;
  std::uint64_t localOut = 0;
  std::uint64_t internetIn = 0;
  std::uint64_t internetOut = 0;
};

// Traffic statistics and quotas: the state the statistics lock guards.
class StatisticsComponent {
 public:
  virtual ~StatisticsComponent() = default;
  // Both zones' current quota periods, stored and per-application usage
  // (`now` on the system clock); called with the statistics and settings
  // locks held.
  virtual QuotaUsageSummary InitializeQuota(ServiceRuntime& runtime, std::int64_t now) = 0;
  // The stats worker; returns once the stop is requested.
  virtual void StatsLoop(ServiceRuntime& runtime) = 0;
  // A final node snapshot from the driver, then every pending statistic
  // written; throws on failure. Runs with the device still open.
  virtual void FlushStatsOnShutdown(ServiceRuntime& runtime) = 0;
  // The applications whose identity the metadata resolver settled: the
  // device's cache, the tracked connections and the stored statistics
  // follow them. Throws what the database throws.
  virtual void ReconcilePromotedApps(ServiceRuntime& runtime, const std::vector<std::int64_t>& appIds) = 0;
  // The removed identities' quota usage is forgotten in every zone; the
  // zone counters keep their bytes. Called with the statistics lock held.
  virtual void RemoveIdentityQuotaUsage(const std::vector<std::int64_t>& appIdentityIds) = 0;
  // The statistics the UI's statistics requests read; null for a component
  // that serves none.
  virtual RuntimeStatistics* Statistics() { return nullptr; }
  // Connection history is switched to `enabled`: with the device open the
  // driver's flows are taken (new applications registered, their peers
  // queued for reverse lookups); when switching off the tracker takes them
  // in and its pending rows are written. The caller holds the statistics
  // and settings locks; throws what a step throws.
  virtual void SwitchConnectionHistory(ServiceRuntime& runtime, bool enabled) = 0;
};

// The router monitor.
class RouterWatchComponent {
 public:
  virtual ~RouterWatchComponent() = default;
  virtual void Start(AppDb& database, std::function<void()> changed) = 0;
  virtual void Stop() = 0;  // no effect when not started
  virtual void SetPowerSuspended(bool suspended) = 0;
  // Safe on a system notification thread.
  virtual void NotifyNetworkChange() = 0;
  // The reply text of one "router." request (`parameters` is the request's
  // JSON text); throws with the message the UI is to see. A pipe reader
  // thread, several at once.
  virtual std::string HandleRequest(std::string_view method, std::string_view parameters) = 0;
};

// The discard capture, ingest and analysis workers with their batch ring.
class DiscardWorkersComponent {
 public:
  virtual ~DiscardWorkersComponent() = default;
  // The security-event limits and the discard analysis settings of the
  // configuration into the database.
  virtual void Configure(AppDb& database, const ServiceConfig& config) = 0;
  virtual void DiscardCaptureLoop(ServiceRuntime& runtime) = 0;
  virtual void DiscardIngestLoop(ServiceRuntime& runtime) = 0;
  virtual void DiscardAnalysisLoop(ServiceRuntime& runtime) = 0;
  // The stop request: the ring's stop flag, its waiters woken.
  virtual void StopRing() = 0;
  // The runtime's destruction, after the capture worker ended: the stop and
  // producer-finished flags, the waiters woken.
  virtual void FinishRing() = 0;
};

// Settings of the active discovery taken from the configuration at start-up
// (each already raised or lowered into its range).
struct ActiveDiscoverySettings {
  std::int32_t probeTimeoutMs = 450;
  std::int32_t smbConnectTimeoutMs = 250;
  std::int32_t scanIntervalSeconds = 300;
  std::int32_t maxAddressProbesPerRefresh = 8;
  std::int32_t fallbackAddressProbesPerRefresh = 4;
  std::int32_t tryHardMaxHosts = 256;
  std::int32_t tryHardProbeTimeoutMs = 800;
  std::int32_t tryHardOverallTimeoutSeconds = 120;
  std::int32_t tryHardParallelism = 32;
  std::vector<std::uint16_t> tryHardTcpPorts;
  bool tryHardIcmpEnabled = false;
};

// Local network device discovery: the passive listener, the active
// discovery and the local-device workers.
class DiscoveryComponent {
 public:
  virtual ~DiscoveryComponent() = default;
  virtual void ConfigureActiveDiscovery(const ActiveDiscoverySettings& settings) = 0;
  // Starts or stops the passive listener as the configuration says, with
  // its log line.
  virtual void ApplyPassiveDiscoveryState(ServiceRuntime& runtime) = 0;
  virtual bool PassiveListenerRunning() const = 0;
  virtual void StopPassiveListener() = 0;  // no effect when not running
  // Workers; each returns once the stop is requested.
  virtual void LocalDeviceLoop(ServiceRuntime& runtime) = 0;
  virtual void LocalDiscoveryLoop(ServiceRuntime& runtime) = 0;
  // The stop request: wakes the local discovery queue's waiters.
  virtual void WakeDiscoveryQueue() = 0;
  // The inventory the UI's device requests work on; null for a component
  // that serves none.
  virtual LocalDeviceInventory* Inventory(ServiceRuntime& runtime) {
    (void)runtime;
    return nullptr;
  }
  // The statistics worker's minute (`now` on the system clock): the
  // neighbour sweep and the periodic multicast request. Throws what the
  // store throws.
  virtual void RunStatsDuties(ServiceRuntime& runtime, std::chrono::system_clock::time_point now) {
    (void)runtime;
    (void)now;
  }
  // The inbound local-network peers of a stored discard batch to the device
  // store. Throws what the store throws.
  virtual void PublishDiscardDeviceHints(ServiceRuntime& runtime, const DiscardTelemetryBatch& batch) {
    (void)runtime;
    (void)batch;
  }
};

// Every slot; null is empty.
struct RuntimeComponents {
  std::unique_ptr<WfpEngineComponent> wfpManager;
  std::unique_ptr<FilterCatalogComponent> filterCatalog;
  std::unique_ptr<FirewallRulesComponent> firewallRules;
  std::unique_ptr<FirewallControlComponent> firewallControl;
  std::unique_ptr<TemporaryGrantsComponent> temporaryGrants;
  std::unique_ptr<UiPipeServerComponent> uiPipeServer;
  std::unique_ptr<BrowserPipeServerComponent> browserPipeServer;
  std::unique_ptr<IpMetadataResolverComponent> ipMetadataResolver;
  std::unique_ptr<AppMetadataResolverComponent> appMetadataResolver;
  std::unique_ptr<StatisticsComponent> statistics;
  std::unique_ptr<RouterWatchComponent> routerWatch;
  std::unique_ptr<DiscardWorkersComponent> discardWorkers;
  std::unique_ptr<DiscoveryComponent> discovery;
};

// The components this build of the service has: the firewall's engine side
// over the machine's filtering engine and the UI pipe server so far; each
// other area fills its own slot here once its component exists.
RuntimeComponents BuildRuntimeComponents();

}  // namespace quill
