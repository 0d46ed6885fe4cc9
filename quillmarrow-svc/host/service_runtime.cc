#include "host/service_runtime.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/elapsed_time.h"
#include "common/system_clock_now.h"
#include "database/db_text.h"
#include "host/failure_log.h"
#include "host/fatal_start_error.h"
#include "host/registry_load_report.h"
#include "common/service_log.h"
#include "common/service_paths.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/power.h"
#include "platform/text.h"

namespace quill {
namespace {

constexpr char16_t kDataFolderFailure[] =
    u"Quillmarrow could not secure its data folder and did not start.";
constexpr char16_t kLoggingFailure[] =
    u"Quillmarrow could not set up its log file; log entries go to the event log and standard error.";

}  // namespace

ServiceRuntime::ServiceRuntime() : ServiceRuntime(BuildRuntimeComponents(), RuntimeTiming{}) {}

ServiceRuntime::ServiceRuntime(RuntimeComponents components, RuntimeTiming timing)
    : timing_(timing),
      components_(std::move(components)),
      modernStandby_(platform::SystemHasConnectedStandby()),
      stopEvent_(platform::EventReset::Manual),
      localDeviceWakeEvent_(platform::EventReset::Auto),
      networkChangeEvent_(platform::EventReset::Auto),
      discardAnalysisWakeEvent_(platform::EventReset::Auto),
      discardCaptureWakeEvent_(platform::EventReset::Auto, platform::InitialState::Set),
      temporaryGrantWakeEvent_(platform::EventReset::Auto),
      powerRetryEvent_(platform::EventReset::Auto) {}

const char* ServiceRuntime::WorkerName(Worker worker) {
  switch (worker) {
    case Worker::DiscardCapture: return "discard-capture";
    case Worker::DiscardIngest: return "discard-ingest";
    case Worker::Notification: return "notification";
    case Worker::NetworkPrefix: return "network-prefix";
    case Worker::DiscardAnalysis: return "discard-analysis";
    case Worker::TemporaryGrants: return "temporary-firewall-grants";
    case Worker::Stats: return "stats";
    case Worker::LocalDevice: return "local-device";
    case Worker::LocalDiscovery: return "local-device-discovery";
    case Worker::PowerRetry: return "power-state-retry";
    case Worker::Count: break;
  }
  return "unknown";
}

int ServiceRuntime::Run(OnRunning onRunning) {
  const auto start = platform::ClockSource::Current().SteadyNow();
  if (!SecureDataFolder()) return kDataFolderFailed;
  try {
    StartUp(start);
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(LogLevel::Critical, "Failed to initialize native service", error);
    Cleanup();
    return kStartupFailed;
  } catch (const std::exception& error) {
    ServiceLog::Critical("Failed to initialize native service with std::exception: {}", error.what());
    Cleanup();
    return kStartupFailed;
  } catch (...) {
    ServiceLog::Critical("Failed to initialize native service with unknown exception");
    Cleanup();
    return kStartupFailed;
  }
  ServiceLog::Lifecycle("Service startup completed; elapsedMs={}", ElapsedMs(start));
  if (onRunning) onRunning();
  WaitAndStop();
  onRunning = nullptr;
  return kStopped;
}

// Logging does not exist yet: failures go to the event log only.
bool ServiceRuntime::SecureDataFolder() {
  try {
    ServicePaths::EnsureSecureDirectories(ServicePaths::GetMakerDirectory(),
                                          ServicePaths::GetDataDirectory());
    return true;
  } catch (const platform::HresultError& error) {
    ReportFatalStartError(kDataFolderFailure, error.message(), error.code());
  } catch (const std::exception& error) {
    ReportFatalStartError(kDataFolderFailure, platform::Utf8ToUtf16(error.what()),
                          platform::E_ACCESSDENIED);
  } catch (...) {
    ReportFatalStartError(kDataFolderFailure, u"The reason was not reported.",
                          platform::E_ACCESSDENIED);
  }
  return false;
}

void ServiceRuntime::StartUp(std::chrono::steady_clock::time_point start) {
  StartLogging();
  ServiceLog::Lifecycle("{} starting", kDisplayName);
  ReportRegistryLoadError();
  LogSkippedSlots();
  ServiceConfig config = ServiceConfig::Load();
  {
    std::lock_guard lock(settingsMutex_);
    config_ = config;
  }
  ApplyDiscoverySettings(config);
  ApplyIpMetadataSettings(config);
  database_.OpenMovingDamagedFileAside();
  ReconcileDatabase();
  if (components_.discardWorkers) components_.discardWorkers->Configure(database_, config);
  LoadUserNames();
  StartMetadataResolvers();
  InitializeQuota();

  OpenDevice();
  device_.VerifyIdentityContract();
  ApplyDriverRuntimeConfig("startup");
  SyncAppRegistry();

  RestoreFirewall(config);
  StartServers(start);
  StartWorkers(config);
  if (components_.discovery) components_.discovery->ApplyPassiveDiscoveryState(*this);
}

void ServiceRuntime::StartLogging() {
  // A log entry never fails, even without a log file; but the operator must
  // learn that the file is missing.
  try {
    ServiceLog::EnsureInitialized();
  } catch (const platform::HresultError& error) {
    ReportFatalStartError(kLoggingFailure, error.message(), error.code());
  } catch (const std::exception& error) {
    ReportFatalStartError(kLoggingFailure, platform::Utf8ToUtf16(error.what()), platform::E_FAIL);
  }
}

void ServiceRuntime::LogSkippedSlots() const noexcept {
  const std::pair<bool, const char*> slots[] = {
      {components_.wfpManager != nullptr, "WFP manager"},
      {components_.filterCatalog != nullptr, "WFP filter catalog"},
      {components_.firewallRules != nullptr, "firewall rules"},
      {components_.firewallControl != nullptr, "firewall control"},
      {components_.temporaryGrants != nullptr, "temporary grants"},
      {components_.uiPipeServer != nullptr, "UI pipe server"},
      {components_.browserPipeServer != nullptr, "browser host pipe server"},
      {components_.ipMetadataResolver != nullptr, "IP metadata resolver"},
      {components_.appMetadataResolver != nullptr, "application metadata resolver"},
      {components_.statistics != nullptr, "traffic statistics"},
      {components_.routerWatch != nullptr, "router monitor"},
      {components_.discardWorkers != nullptr, "discard workers"},
      {components_.discovery != nullptr, "local device discovery"},
  };
  for (const auto& [present, name] : slots) {
    if (!present) ServiceLog::Info("Service component not built in; skipping its steps; component={}", name);
  }
}

void ServiceRuntime::ApplyDiscoverySettings(const ServiceConfig& config) {
  if (!components_.discovery) return;
  ActiveDiscoverySettings settings;
  settings.probeTimeoutMs = std::max(1, config.activeDiscoveryProbeTimeoutMs);
  settings.smbConnectTimeoutMs = std::max(1, config.activeDiscoverySmbConnectTimeoutMs);
  settings.scanIntervalSeconds = std::max(1, config.activeDiscoveryScanIntervalSeconds);
  settings.maxAddressProbesPerRefresh = std::max(1, config.activeDiscoveryMaxAddressProbesPerRefresh);
  settings.fallbackAddressProbesPerRefresh = std::min(
      std::max(1, config.activeDiscoveryFallbackAddressProbesPerRefresh), settings.maxAddressProbesPerRefresh);
  settings.tryHardMaxHosts = std::max(1, config.tryHardDiscoveryMaxHosts);
  settings.tryHardProbeTimeoutMs = std::max(1, config.tryHardDiscoveryProbeTimeoutMs);
  settings.tryHardOverallTimeoutSeconds = std::max(1, config.tryHardDiscoveryOverallTimeoutSeconds);
  settings.tryHardParallelism = std::max(1, config.tryHardDiscoveryParallelism);
  settings.tryHardTcpPorts = config.tryHardDiscoveryTcpPorts;
  settings.tryHardIcmpEnabled = config.tryHardDiscoveryIcmpEnabled;
  components_.discovery->ConfigureActiveDiscovery(settings);
}

void ServiceRuntime::ApplyIpMetadataSettings(const ServiceConfig& config) {
  if (components_.ipMetadataResolver) components_.ipMetadataResolver->ApplyConfig(config);
  ServiceLog::Info(
      "IP metadata config loaded; enabled={} windowsDns={} pollingIntervalSeconds={} reverseDns={} "
      "reverseDnsMaxLookupsPerMinute={} browserConnector={}",
      config.ipMetadataEnabled, config.dnsCachePollingEnabled, config.dnsCachePollingIntervalSeconds,
      config.reverseDnsEnabled, config.reverseDnsMaxLookupsPerMinute, config.browserConnectorEnabled);
}

void ServiceRuntime::ReconcileDatabase() {
  if (const std::int64_t identities = database_.ReconcilePromotedAppStatistics(); identities != 0) {
    ServiceLog::Info("Reconciled statistics for promoted app identities; identityCount={}", identities);
  }
  database_.ReconcilePendingFirewallApprovals();
  for (const PendingFirewallApproval& approval : database_.GetPendingFirewallApprovals()) {
    approvals_.MarkAnnounced(approval.appIdentityId);
  }
  if (components_.firewallRules) components_.firewallRules->LoadRuntimeFilterAttributions(database_, UnixTimeNow());
}

void ServiceRuntime::LoadUserNames() {
  const std::vector<UserNameRecord> records = database_.GetUserNames();
  std::lock_guard lock(userNameMutex_);
  userNames_.clear();
  for (const UserNameRecord& record : records) {
    if (record.sid.empty()) continue;
    userNames_[record.sid] = {record.name, record.lastLookupTime, record.updatedTime};
  }
  ServiceLog::Info("Loaded user name cache; users={}", userNames_.size());
}

void ServiceRuntime::StartMetadataResolvers() {
  if (auto& resolver = components_.appMetadataResolver) {
    resolver->SetChangedCallback([this](const std::vector<std::int64_t>& appIds) { ReconcilePromotedApps(appIds); });
    resolver->Start(database_);
  }
  if (components_.ipMetadataResolver) components_.ipMetadataResolver->Start(database_);
}

void ServiceRuntime::InitializeQuota() {
  if (!components_.statistics) return;
  std::lock_guard statistics(statisticsMutex_);
  std::lock_guard settings(settingsMutex_);
  const QuotaUsageSummary usage = components_.statistics->InitializeQuota(*this, SystemClockNow());
  ServiceLog::Info("Initialized top quota usage; localIn={} localOut={} internetIn={} internetOut={}",
                   usage.localIn, usage.localOut, usage.internetIn, usage.internetOut);
}

void ServiceRuntime::RestoreFirewall(const ServiceConfig& config) {
  std::vector<FirewallRule> rules;
  if (!config.appFirewallEnabled) {
    ServiceLog::Info("Runtime firewall rule restore skipped because app firewall is disabled");
  } else if (!components_.wfpManager) {
    ServiceLog::Info("Runtime firewall rule restore skipped because the WFP manager is not built in; ruleCount={}",
                     database_.GetAppIdentityFirewallPolicies().size());
  } else {
    if (components_.firewallRules) rules = components_.firewallRules->CollectRuntimeFirewallRules(database_);
    ServiceLog::Info("Restoring runtime firewall rules at service startup in one WFP transaction; ruleCount={}",
                     rules.size());
  }
  StartFilterCatalog();

  if (!components_.wfpManager) return;
  ServiceLog::Info(
      "Firewall transition identity-scope-v1 starting; source=stored-policies target=identity-scope-v1 "
      "ruleCount={} enabled={} dataRewrite=false",
      rules.size(), config.appFirewallEnabled);
  const auto begun = platform::ClockSource::Current().SteadyNow();
  try {
    components_.wfpManager->Open(rules, config.appFirewallEnabled, config.emergencyTrafficStopEnabled);
  } catch (...) {
    ServiceLog::Error(
        "Firewall transition identity-scope-v1 failed; runtime session closed, no partial policy published; "
        "saved data unchanged; retry=service-start elapsedMs={}",
        ElapsedMs(begun));
    throw;
  }
  ServiceLog::Info("Firewall transition identity-scope-v1 committed; ruleCount={} enabled={} elapsedMs={}",
                   rules.size(), config.appFirewallEnabled, ElapsedMs(begun));
  if (components_.firewallRules) components_.firewallRules->PublishRuntimeFilterAttributions(database_);
}

void ServiceRuntime::StartFilterCatalog() {
  if (!components_.filterCatalog) return;
  try {
    components_.filterCatalog->Start(database_, [this](bool anyResolved) {
      if (anyResolved) PublishDiscardsChanged(0);
    });
  } catch (const platform::HresultError&) {
    throw;  // only a standard exception is tolerated
  } catch (const std::exception& error) {
    ServiceLog::Warn("Filter ownership recording unavailable: {}", error.what());
  }
}

void ServiceRuntime::StartServers(std::chrono::steady_clock::time_point start) {
  if (auto& server = components_.uiPipeServer) server->InstallRequestHandler(*this);
  if (components_.routerWatch) {
    components_.routerWatch->Start(database_, [this] { OnRouterChanged(); });
  }
  if (auto& server = components_.uiPipeServer) server->Start(start);
  if (auto& server = components_.browserPipeServer) server->Start(*this);
}

void ServiceRuntime::StartWorkers(const ServiceConfig& config) {
  if (auto* discards = components_.discardWorkers.get()) {
    StartWorker(Worker::DiscardIngest, [this, discards] { discards->DiscardIngestLoop(*this); });
    StartWorker(Worker::DiscardCapture, [this, discards] { discards->DiscardCaptureLoop(*this); });
    StartWorker(Worker::DiscardAnalysis, [this, discards] { discards->DiscardAnalysisLoop(*this); });
  }
  if (auto* grants = components_.temporaryGrants.get()) {
    StartWorker(Worker::TemporaryGrants, [this, grants] { grants->TemporaryGrantLoop(*this); });
  }
  if (RegisterNetworkChangeNotifications()) {
    StartWorker(Worker::NetworkPrefix, [this] {
      Guarded("Network prefix refresh worker terminated unexpectedly",
              "Network prefix refresh worker terminated with an unexpected exception",
              [this] { NetworkPrefixLoop(); });
    });
  }
  StartWorker(Worker::Notification, [this] { RunNotificationWorker(); });
  StartWorker(Worker::PowerRetry, [this] {
    Guarded("Power state retry worker terminated unexpectedly",
            "Power state retry worker terminated with an unexpected exception", [this] { PowerRetryLoop(); });
  });
  if (auto* statistics = components_.statistics.get()) {
    ServiceLog::Info("App stats worker enabled; intervalMinutes={} cnnStatsEnabled={}",
                     config.statsUpdateIntervalMinutes, config.cnnStatsEnabled);
    StartWorker(Worker::Stats, [this, statistics] {
      Guarded("Stats worker terminated unexpectedly", "Stats worker terminated with an unexpected exception",
              [this, statistics] { statistics->StatsLoop(*this); });
    });
  }
  if (auto* discovery = components_.discovery.get()) {
    StartWorker(Worker::LocalDevice, [this, discovery] {
      Guarded("Local-device worker terminated unexpectedly",
              "Local-device worker terminated with an unexpected exception",
              [this, discovery] { discovery->LocalDeviceLoop(*this); });
    });
    WakeLocalDevice("startupBaseline");
    StartWorker(Worker::LocalDiscovery, [this, discovery] {
      Guarded("Local-device discovery worker terminated unexpectedly",
              "Local-device discovery worker terminated with an unexpected exception",
              [this, discovery] { discovery->LocalDiscoveryLoop(*this); });
    });
  }
}

void ServiceRuntime::StartWorker(Worker worker, std::function<void()> body) {
  workers_[static_cast<std::size_t>(worker)] = platform::Thread(std::move(body));
}

void ServiceRuntime::Guarded(std::string_view unexpectedText, std::string_view unexpectedExceptionText,
                             const std::function<void()>& loop) noexcept {
  try {
    loop();
  } catch (const platform::HresultError& error) {
    if (!StopRequested()) ServiceLog::LogHresultError(LogLevel::Error, unexpectedText, error);
  } catch (...) {
    if (!StopRequested()) ServiceLog::Error("{}", unexpectedExceptionText);
  }
}

void ServiceRuntime::Broadcast(std::string_view topic, std::string_view message) noexcept {
  if (!components_.uiPipeServer) return;
  try {
    components_.uiPipeServer->BroadcastEvent(topic, message);
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to broadcast a service event", OtherFailureText::WithWhat);
  }
}

void ServiceRuntime::PublishDiscardsChanged(std::size_t eventCount) noexcept {
  discardChangeCounter_.fetch_add(1);
  try {
    Broadcast("discards.changed", fmt::format("{{\"eventCount\":{}}}", eventCount));
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to broadcast a service event", OtherFailureText::WithWhat);
  }
}

void ServiceRuntime::WakeLocalDevice(std::string_view reason) {
  {
    std::lock_guard lock(localDeviceMutex_);
    localDeviceWakeReason_ = std::string(reason);
  }
  localDeviceWakeEvent_.Set();
}

std::optional<std::string> ServiceRuntime::TakeLocalDeviceWakeRequest() {
  std::lock_guard lock(localDeviceMutex_);
  return std::exchange(localDeviceWakeReason_, std::nullopt);
}

ServiceConfig ServiceRuntime::CurrentConfig() const {
  std::lock_guard lock(settingsMutex_);
  return config_;
}

std::size_t ServiceRuntime::CachedUserNameCount() const {
  std::lock_guard lock(userNameMutex_);
  return userNames_.size();
}

}  // namespace quill
