// The service's one runtime object: it owns every component, lock, wake
// event and worker thread of the service and the current ServiceConfig.
// The process entry creates it, calls Run (start-up, then the wait for the
// stop request, the worker joins and the clean-up) and destroys it.
//
// Files: service_runtime.cc (construction, start-up), runtime_stop.cc (stop
// request, joins, clean-up, destruction), runtime_driver_link.cc (driver
// service, device, settings push, power events, notification loop),
// runtime_network_watch.cc (network change notifications and the
// network-prefix worker), runtime_ui_link.cc (the installed UI request
// handler, the event publishers and the component steps of the UI's
// requests), runtime_security_events.cc (the security-event publisher and
// the discard prune).
//
// Threads: Run on the thread that waits for the stop; RequestStop and
// OnPowerEvent on any thread; the accessors for components on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/raw_payload.h"
#include "config/service_config.h"
#include "database/app_db.h"
#include "firewall/app_fw_request.h"
#include "firewall/approval_book.h"
#include "firewall/driver_app_identity.h"
#include "firewall/quillmarrow_device.h"
#include "host/browser_connector.h"
#include "host/discard_summary_cache.h"
#include "host/realtime_snapshot_sessions.h"
#include "host/runtime_components.h"
#include "platform/network_change.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "statistics/cnn_report_cache.h"
#include "statistics/listening_app_registry.h"
#include "statistics/service_contact.h"

namespace quill {

namespace ui {
struct Envelope;
}

// The waits of the runtime. The defaults are the service's; tests shorten them.
struct RuntimeTiming {
  std::uint32_t workerJoinTimeoutMs = 5000;
  std::chrono::milliseconds networkDebounce{5000};
  std::chrono::milliseconds driverStartPoll{200};
  std::chrono::milliseconds driverStartDeadline{10000};
  std::uint32_t notificationRetryMs = 1000;  // after a failed wait-event request
  std::uint32_t powerRetryMs = 1000;         // after a failed power-state request
};

class ServiceRuntime;

// Serves one UI request of `runtime`: fills `response` (success, message)
// and `rawPayload`; false when no method has the request's name. The
// service's method table (requests/ui_request_dispatch.h) is the one the
// program installs. Sessions call it in parallel.
using UiRequestServer = bool (*)(ServiceRuntime& runtime, const ui::Envelope& request, ui::Envelope& response,
                                  RawPayload& rawPayload);

// The user-name cache entry (SID -> account name).
struct CachedUserName {
  std::u16string name;
  std::int64_t lastLookupTime = 0;
  std::int64_t updatedTime = 0;
};

class ServiceRuntime {
 public:
  // Run's results.
  static constexpr int kStopped = 0;
  static constexpr int kDataFolderFailed = 5;  // ERROR_ACCESS_DENIED
  static constexpr int kStartupFailed = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR

  using OnRunning = std::function<void()>;

  // With the components of this build and the service's timing.
  ServiceRuntime();
  // Throws platform::HresultError when an event cannot be created.
  ServiceRuntime(RuntimeComponents components, RuntimeTiming timing);
  // Requests the stop, joins every worker it started without a limit (also
  // one the stop gave up on), shuts the logging down. A worker that is stuck
  // for good (WorkerStuck) would keep this from returning: the process host
  // ends the process instead of destroying such a runtime.
  ~ServiceRuntime();
  ServiceRuntime(const ServiceRuntime&) = delete;
  ServiceRuntime& operator=(const ServiceRuntime&) = delete;

  // Start-up, `onRunning` (when not empty) once it completed, the wait for
  // the stop, the joins and the clean-up. Returns kStopped (also when a
  // worker had to be detached; WorkerStuck then tells), kDataFolderFailed
  // (reported to the event log only) or kStartupFailed (logged). Call once,
  // on the thread that is to wait for the stop.
  int Run(OnRunning onRunning);

  // Makes every blocking wait of the service return. Any thread, any time,
  // any number of times; only the first call acts. Never throws.
  void RequestStop() noexcept;

  // A POWEREVENT control's event type and data. Failures of the driver
  // request are logged and retried until the driver holds the state.
  void OnPowerEvent(std::uint32_t eventType, const void* eventData) noexcept;

  // Sends the driver the settings of `config` unless the stop was requested
  // or the device is not open; logs "Applied driver runtime config;
  // reason={}". Throws what the device client throws.
  void PushDriverRuntimeConfig(const ServiceConfig& config, std::string_view reason);
  // The same with a copy of the current configuration.
  void ApplyDriverRuntimeConfig(std::string_view reason);

  // Installs the handler of the UI pipe's requests. Call before Run; without
  // one every request is unknown.
  void SetUiRequestServer(UiRequestServer server) noexcept { uiRequestServer_ = server; }
  // The UI pipe server's request handler: the installed handler's answer, on
  // the asking session's reader thread; false without a handler.
  bool HandleUiRequest(const ui::Envelope& request, ui::Envelope& response, RawPayload& rawPayload);

  // "state.changed" for `domain` and `keys` with the next state revision
  // (the first is 1; one counter for every domain). Without a UI pipe server
  // the revision still counts. A failure of the broadcast reaches the
  // caller. Any thread.
  void PublishStateChanged(std::string_view domain, const std::vector<std::string>& keys);
  // "apps.metadata_changed" for `appIds` (in their order) with the next
  // metadata revision, then "state.changed" for "apps" / ["metadata"].
  // Nothing for an empty list. Any thread.
  void PublishAppsMetadataChanged(const std::vector<std::int64_t>& appIds);
  // --- security events and the discard store (runtime_security_events.cc) ---
  // "security.events_changed" with every security event recorded or
  // raised since the previous call (the database's notices, taken under its
  // lock), in the order they were recorded; nothing when there are none.
  // Each notice goes out once, with whichever call comes first. Any thread.
  void PublishSecurityEventsChanged();
  // The router watch's change callback: the security events it recorded,
  // then "router.changed" {}. Never throws.
  void OnRouterChanged() noexcept;
  // The discard revision advances, then "discards.changed" {"eventCount":n}
  // to every UI session (a failed broadcast is logged). Any thread.
  void PublishDiscardsChanged(std::size_t eventCount) noexcept;
  // Applies the discard retention and row caps of the current settings now.
  // Throws database errors.
  void PruneDiscards();

  // --- the browser connector (browser_ingest.cc) ---
  // One batch of the browser host's pipe: its reply text. Failures are in
  // the reply, never thrown. On the browser pipe thread.
  std::string IngestBrowserObservations(std::string_view request);
  // The connector status object for `enabled` at `now` (Unix seconds).
  // Throws database errors.
  std::string BrowserConnectorStatusJson(bool enabled, std::int64_t now);

  // --- the components' steps of the UI's requests (runtime_ui_link.cc) ---
  // The firewall control slot's filtering-engine objects; null without it.
  RuntimeFirewall* Firewall();
  // The statistics slot's statistics; null without it.
  RuntimeStatistics* Statistics();
  // The discovery's passive listener as the configuration says; nothing
  // without the discovery.
  void ApplyPassiveDiscoveryState();
  // The discovery slot's device inventory; null without it.
  LocalDeviceInventory* LocalDevices();
  // The router monitor slot; null without it.
  RouterWatchComponent* RouterWatch() { return components_.routerWatch.get(); }
  // "local_devices.changed" {"reason","runId"}; nothing without the slot.
  void PublishLocalDevicesChanged(std::string_view reason, std::int64_t runId);
  // The discovery slot's minute of the statistics worker; nothing without it.
  void RunDiscoveryStatsDuties(std::chrono::system_clock::time_point now);
  // The discovery slot's device hints of a stored discard batch.
  void PublishDiscardDeviceHints(const DiscardTelemetryBatch& batch);
  // One event to every UI session; a failed broadcast is logged. Any thread.
  void BroadcastUiEvent(std::string_view topic, std::string_view message) noexcept { Broadcast(topic, message); }
  // Connection history switched to `enabled` in the statistics slot; the
  // caller holds the statistics and settings locks. Nothing without it.
  void SwitchConnectionHistory(bool enabled);
  // The address-metadata resolver's settings from `config`; nothing without it.
  void ApplyIpMetadataConfig(const ServiceConfig& config);
  // The resolver's reverse lookups of `keys`; nothing without it.
  void EnqueueReverseLookups(const std::vector<IpAddressKey>& keys);

  // --- for the components ---
  bool StopRequested() const noexcept { return stopRequested_.load(); }
  bool WorkerStuck() const noexcept { return workerStuck_.load(); }
  bool DeviceOpen() const noexcept { return deviceOpen_.load(); }
  bool DeviceClosedByStop() const noexcept { return deviceClosedByStop_.load(); }
  bool PowerQuiesced() const noexcept { return powerQuiesced_.load(); }
  bool OwnAddressesStale() const noexcept { return ownAddressesStale_.load(); }
  void MarkOwnAddressesCurrent() noexcept { ownAddressesStale_.store(false); }
  // Whether the own addresses changed since the last call; clears the mark.
  bool TakeOwnAddressesChanged() noexcept { return ownAddressesStale_.exchange(false); }

  const platform::Event& StopEvent() const { return stopEvent_; }
  const platform::Event& LocalDeviceWakeEvent() const { return localDeviceWakeEvent_; }
  const platform::Event& DiscardAnalysisWakeEvent() const { return discardAnalysisWakeEvent_; }
  const platform::Event& DiscardCaptureWakeEvent() const { return discardCaptureWakeEvent_; }
  const platform::Event& TemporaryGrantWakeEvent() const { return temporaryGrantWakeEvent_; }
  platform::Event& TemporaryGrantWakeEvent() { return temporaryGrantWakeEvent_; }

  // --- the decision road's shared steps (runtime_held_requests.cc) ---
  // appFirewallEnabled, read under the settings lock.
  bool AppFirewallEnabled() const;
  // The caller holds SettingsMutex(): the live configuration, and its
  // replacement once the replacement was saved.
  const ServiceConfig& ConfigLocked() const { return config_; }
  void StoreConfigLocked(ServiceConfig config) { config_ = std::move(config); }
  ApprovalBook& Approvals() { return approvals_; }
  // Whether a UI session is live; false without a UI pipe server.
  bool HasUiClients();
  // The application metadata resolver's RefreshApp; nothing without one.
  std::optional<AppMetadataRecord> RefreshAppMetadata(std::int64_t appId, bool verifySignature);
  // The resolver's full refresh (ids rewritten) and icon data URLs
  // (runtime_app_metadata.cc); nothing and empty without one.
  std::vector<std::int64_t> RefreshAllAppMetadata();
  std::string AppIconDataUrl(std::string_view token, std::int32_t size);
  // "firewall.pending_changed" with `added` and `pendingCount`.
  void PublishPendingChanged(std::span<const PendingAnnouncement> added, std::uint64_t pendingCount);
  // Answers every held request with allow (each failure logged), then
  // announces no pending request; returns how many the driver took.
  std::uint64_t ReleaseHeldAppFwRequests(std::string_view reason);
  // Registers the driver's new applications first when a request's
  // identity is unknown to the device or an earlier registration failed, so
  // that it has a record to match. Logs a failure and returns false.
  bool RefreshAppIdentitiesForRequests(std::span<const AppFwRequest> requests);
  // Under the settings lock: `verdict`, or allow once the application
  // firewall is off. Throws what the device throws.
  void SendHeldVerdict(std::uint64_t requestId, std::uint32_t verdict);
  // Sends `verdict` (as SendHeldVerdict) to each held request of
  // `appIdentityId`; each failure logged with `failureText` and the id.
  // Returns how many the driver took.
  std::uint64_t AnswerHeldRequestsForIdentity(std::int64_t appIdentityId, std::uint32_t verdict,
                                              std::span<const AppFwRequest> held,
                                              std::span<const AppMetadataRecord> applications,
                                              std::string_view failureText = "Failed to resolve firewall request {}");

  // --- the application registry (runtime_app_registry.cc) ---
  // The driver's new applications into the database now; takes the
  // statistics lock. Throws what the device and the database throw.
  void SyncAppRegistry();
  // Stores the device's new applications and copies their database ids
  // into its cache; returns them. When the database fails they stay new.
  std::vector<DriverAppIdentity> FlushNewDriverApps();
  // Fills the application ids of listening rows the driver has not
  // attributed, registering their programs. Throws database errors.
  void RegisterListeningApps(std::vector<ServiceContact>& rows);
  // The applications whose identity the metadata resolver settled: the
  // statistics follow them, then "apps.metadata_changed" for them.
  void ReconcilePromotedApps(const std::vector<std::int64_t>& appIds);
  // The removed identities' quota usage is forgotten; takes the statistics
  // lock (after the firewall's state lock when the caller holds that).
  void RemoveIdentityQuotaUsage(const std::vector<std::int64_t>& appIdentityIds);

  // Sets the local-device wake request and signals its event.
  void WakeLocalDevice(std::string_view reason);
  // Takes the pending wake request's reason (empty optional when none).
  std::optional<std::string> TakeLocalDeviceWakeRequest();

  // The settings lock and the current configuration: readers copy,
  // writers save then store under the lock.
  std::mutex& SettingsMutex() { return settingsMutex_; }
  ServiceConfig CurrentConfig() const;
  std::mutex& StatisticsMutex() { return statisticsMutex_; }
  // The cached connection reports; their lock is taken after the
  // statistics lock.
  CnnReportCache& CnnReports() { return cnnReports_; }
  // Drops the cached connection reports, so that the next request builds
  // them from the changed statistics, identities or names. Any thread.
  void InvalidateCnnReports() { cnnReports_.Invalidate(); }

  AppDb& Database() { return database_; }
  QuillmarrowDevice& Device() { return device_; }
  RealtimeSnapshotSessions& SnapshotSessions() { return snapshotSessions_; }
  std::atomic<std::uint64_t>& DiscardChangeCounter() { return discardChangeCounter_; }
  // The summary "discards.get_summary" last made; compared with the discard
  // change counter above.
  DiscardSummaryCache& DiscardSummaries() { return discardSummaries_; }
  // Identities whose pending approval was already announced.
  std::set<std::int64_t> AnnouncedPendingIdentities() const { return approvals_.AnnouncedIdentities(); }
  std::size_t CachedUserNameCount() const;

  // --- the account names of user SIDs (runtime_user_names.cc) ---
  struct UserNameResolution {
    std::uint32_t total = 0;  // distinct non-empty SIDs asked for
    std::uint32_t resolved = 0;
    std::uint32_t unresolved = 0;
    std::uint32_t changed = 0;  // names the lookups changed
    std::map<std::u16string, std::string> names;  // SID -> account name (UTF-8), known names only
  };
  // The names of `sids` from the user-name cache, looking up (one at a time,
  // without a lock) each SID the cache lacks or last looked up a day or more
  // ago, or every SID when `force`; a failed lookup keeps the name known
  // before. Every entry looked up is written to the database in one call;
  // a failure there is logged, not thrown. Any thread, several at once.
  UserNameResolution ResolveUserNames(const std::vector<std::u16string>& sids, bool force);

 private:
  enum class Worker : std::size_t {
    DiscardCapture,
    DiscardIngest,
    Notification,
    NetworkPrefix,
    DiscardAnalysis,
    TemporaryGrants,
    Stats,
    LocalDevice,
    LocalDiscovery,
    PowerRetry,
    Count,
  };
  static const char* WorkerName(Worker worker);
  // The service's name in its lifecycle entries.
  static constexpr char kDisplayName[] = "Quillmarrow Service";

  // Start-up (service_runtime.cc).
  bool SecureDataFolder();
  void StartUp(std::chrono::steady_clock::time_point start);
  void StartLogging();
  void ApplyDiscoverySettings(const ServiceConfig& config);
  void ApplyIpMetadataSettings(const ServiceConfig& config);
  void ReconcileDatabase();
  void LoadUserNames();
  void StartMetadataResolvers();
  void InitializeQuota();
  void RestoreFirewall(const ServiceConfig& config);
  void StartFilterCatalog();
  void StartServers(std::chrono::steady_clock::time_point start);
  void StartWorkers(const ServiceConfig& config);
  void StartWorker(Worker worker, std::function<void()> body);
  // Runs `loop` and logs what escapes it unless the stop was requested.
  void Guarded(std::string_view unexpectedText, std::string_view unexpectedExceptionText,
               const std::function<void()>& loop) noexcept;
  void Broadcast(std::string_view topic, std::string_view message) noexcept;
  void LogSkippedSlots() const noexcept;

  // Stop (runtime_stop.cc).
  // The wait for the stop, the joins with their checkpoints, the flush and
  // the clean-up; returns early when a worker had to be detached.
  void WaitAndStop();
  void UnblockDriverRequests() noexcept;
  void JoinWorker(Worker worker) noexcept;
  void JoinWithoutLimit(Worker worker) noexcept;
  void FlushStatsOnShutdown() noexcept;
  void Cleanup() noexcept;

  // Driver link (runtime_driver_link.cc).
  void StartDriverService();
  void OpenDevice();
  void SendPowerState(bool quiesced);
  void PowerRetryLoop();
  void RunNotificationWorker() noexcept;
  void DriverNotificationLoop();

  // Network watch (runtime_network_watch.cc).
  bool RegisterNetworkChangeNotifications();
  void UnregisterNetworkChangeNotifications() noexcept;
  void OnNetworkChange() noexcept;
  void NetworkPrefixLoop();
  void RefreshAfterNetworkChange();

  const RuntimeTiming timing_;
  RuntimeComponents components_;
  UiRequestServer uiRequestServer_ = nullptr;  // set before Run
  const bool modernStandby_;

  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> deviceClosedByStop_{false};
  std::atomic<bool> workerStuck_{false};
  std::atomic<bool> powerQuiesced_{false};
  std::atomic<bool> deviceOpen_{false};
  std::atomic<bool> ownAddressesStale_{true};

  // Serialises power events with the device open; guards the retry mark.
  std::mutex powerMutex_;
  bool powerResendNeeded_ = false;  // powerMutex_

  std::mutex networkMutex_;
  platform::NetworkChangeHandle addressChangeHandle_ = 0;    // networkMutex_
  platform::NetworkChangeHandle interfaceChangeHandle_ = 0;  // networkMutex_

  mutable std::mutex settingsMutex_;
  ServiceConfig config_;  // settingsMutex_
  std::mutex statisticsMutex_;  // taken before settingsMutex_
  CnnReportCache cnnReports_;

  ApprovalBook approvals_;
  BrowserConnector browserConnector_;
  ListeningAppRegistry listeningApps_;

  mutable std::mutex userNameMutex_;
  std::map<std::u16string, CachedUserName> userNames_;  // userNameMutex_

  std::mutex localDeviceMutex_;
  std::optional<std::string> localDeviceWakeReason_;  // localDeviceMutex_

  std::atomic<std::uint64_t> discardChangeCounter_{0};
  DiscardSummaryCache discardSummaries_;
  std::atomic<std::uint64_t> stateRevision_{0};     // of the last "state.changed"
  std::atomic<std::uint64_t> metadataRevision_{0};  // of the last "apps.metadata_changed"
  RealtimeSnapshotSessions snapshotSessions_;

  AppDb database_;
  QuillmarrowDevice device_;

  // The workers; each empty until started. Owned by the Run thread.
  platform::Thread workers_[static_cast<std::size_t>(Worker::Count)];
  // Created last, the discard-capture one set so that capture drains once.
  platform::Event stopEvent_;
  platform::Event localDeviceWakeEvent_;
  platform::Event networkChangeEvent_;
  platform::Event discardAnalysisWakeEvent_;
  platform::Event discardCaptureWakeEvent_;
  platform::Event temporaryGrantWakeEvent_;
  platform::Event powerRetryEvent_;  // a power-state request failed
};

}  // namespace quill
