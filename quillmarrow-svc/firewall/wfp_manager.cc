#include "firewall/wfp_manager.h"

#include <thread>
#include <utility>

#include "firewall/wfp_engine_calls.h"
#include "firewall/wfp_service_filters.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace quill {

namespace p = platform;

namespace {

constexpr std::u16string_view kUnavailable = u"Quillmarrow traffic filtering is unavailable";

WfpManagerOptions WithDefaultSleep(WfpManagerOptions options) {
  if (!options.sleep) options.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return options;
}

p::WfpHandle OpenSession(p::FilteringEngineApi& engine, std::uint32_t flags, std::u16string_view failure) {
  p::WfpSessionOptions options;
  options.flags = flags;
  p::WfpHandle session = 0;
  CheckEngineAnswer(engine.OpenSession(options, session), failure);
  return session;
}

}  // namespace

WfpManager::WfpManager(p::FilteringEngineApi& engine, WfpManagerOptions options)
    : engine_(engine), options_(WithDefaultSleep(std::move(options))) {}

WfpManager::~WfpManager() { Close(); }

void WfpManager::Open(const std::vector<FirewallRule>& rules, bool appFirewallEnabled, bool emergencyStopEnabled) {
  std::lock_guard lock(mutex_);
  if (persistentSession_ != 0 && dynamicSession_ != 0) return;
  const std::vector<StartupRule> startupRules =
      appFirewallEnabled ? PrepareStartupRules(rules) : std::vector<StartupRule>();
  std::array<std::uint64_t, kAskLayerCount> emergencyIds{};
  try {
    persistentSession_ = OpenSession(engine_, 0, u"Failed to open persistent WFP engine");
    dynamicSession_ = OpenSession(engine_, p::FWPM_SESSION_FLAG_DYNAMIC, u"Failed to open dynamic WFP engine");
    const p::HRESULT provider = engine_.AddProvider(persistentSession_, ServiceProvider());
    if (!AddedOrPresent(provider)) CheckEngineAnswer(provider, u"Failed to add Quillmarrow WFP provider");
    const p::HRESULT sublayer = engine_.AddSublayer(persistentSession_, ServiceSublayer());
    if (!AddedOrPresent(sublayer)) CheckEngineAnswer(sublayer, u"Failed to add Quillmarrow WFP sublayer");
    RemoveLegacyPersistentRules(engine_, persistentSession_);
    RunTransaction({u"Failed to begin WFP startup transaction", u"Failed to commit WFP startup transaction"}, [&] {
      if (appFirewallEnabled) InstallAppFirewall(startupRules);
      if (emergencyStopEnabled) emergencyIds = AddEmergencyFilters(engine_, dynamicSession_);
    });
  } catch (...) {
    CloseSessions();
    emergencyFilterIds_ = {};
    emergencyStopActive_ = false;
    appFirewallOn_ = false;
    pendingAttributions_.clear();
    throw;
  }
  appFirewallOn_ = appFirewallEnabled;
  if (emergencyStopEnabled) RecordEmergencyInstall(emergencyIds);
}

void WfpManager::Close() {
  std::lock_guard lock(mutex_);
  CloseSessions();
  emergencyStopActive_ = false;
  appFirewallOn_ = false;
  emergencyFilterIds_ = {};
}

void WfpManager::CloseSessions() {
  filterIndex_.reset();
  // The dynamic session first: its objects reference the persistent ones.
  if (dynamicSession_ != 0) engine_.CloseSession(dynamicSession_);
  if (persistentSession_ != 0) engine_.CloseSession(persistentSession_);
  dynamicSession_ = 0;
  persistentSession_ = 0;
}

bool WfpManager::IsOpen() const {
  std::lock_guard lock(mutex_);
  return persistentSession_ != 0 && dynamicSession_ != 0;
}

bool WfpManager::IsAppFirewallOn() const {
  std::lock_guard lock(mutex_);
  return appFirewallOn_;
}

bool WfpManager::IsEmergencyStopActive() const {
  std::lock_guard lock(mutex_);
  return emergencyStopActive_;
}

void WfpManager::SetAppFirewallEnabled(bool enabled, const std::vector<FirewallRule>& rules) {
  std::lock_guard lock(mutex_);
  RequireDynamicSession(kUnavailable);
  if (enabled == appFirewallOn_) return;
  constexpr TransactionTexts texts{u"Failed to begin app firewall transition transaction",
                                   u"Failed to commit app firewall transition transaction"};
  if (enabled) {
    const std::vector<StartupRule> startupRules = PrepareStartupRules(rules);
    RunTransaction(texts, [&] { InstallAppFirewall(startupRules); });
  } else {
    std::vector<std::uint64_t> removed;
    RunTransaction(texts, [&] { removed = RemoveAppFirewallFilters(engine_, dynamicSession_); });
    for (std::uint64_t id : removed) AppendRetirement(id);
  }
  appFirewallOn_ = enabled;
}

void WfpManager::SetEmergencyStop(bool enabled) {
  std::lock_guard lock(mutex_);
  RequireDynamicSession(kUnavailable);
  if (enabled == emergencyStopActive_) return;
  constexpr TransactionTexts texts{u"Failed to begin emergency traffic-stop transaction",
                                   u"Failed to commit emergency traffic-stop transaction"};
  if (enabled) {
    std::array<std::uint64_t, kAskLayerCount> ids{};
    RunTransaction(texts, [&] { ids = AddEmergencyFilters(engine_, dynamicSession_); });
    RecordEmergencyInstall(ids);
    return;
  }
  RunTransaction(texts, [&] {
    for (std::uint64_t id : emergencyFilterIds_) {
      if (id != 0)
        DeleteFilterIfPresent(engine_, dynamicSession_, id, u"Failed to remove Quillmarrow emergency traffic-stop filter");
    }
  });
  const std::array<std::uint64_t, kAskLayerCount> former = std::exchange(emergencyFilterIds_, {});
  emergencyStopActive_ = false;
  for (std::uint64_t id : former) {
    if (id != 0) AppendRetirement(id);
  }
}

std::vector<RuntimeFilterAttribution> WfpManager::TakePendingAttributions() {
  std::lock_guard lock(mutex_);
  return std::exchange(pendingAttributions_, {});
}

void WfpManager::RunTransaction(TransactionTexts texts, const std::function<void()>& action, IndexUse indexUse) {
  const std::size_t recorded = pendingAttributions_.size();
  CheckEngineAnswer(engine_.BeginTransaction(dynamicSession_), texts.begin);
  if (indexUse == IndexUse::Fresh || !filterIndex_) filterIndex_.emplace(engine_, dynamicSession_);
  try {
    action();
    CheckEngineAnswer(engine_.CommitTransaction(dynamicSession_), texts.commit);
  } catch (...) {
    // A failed commit has ended the transaction already; the abort then has nothing to undo.
    engine_.AbortTransaction(dynamicSession_);
    filterIndex_.reset();  // it recorded changes the abort undid
    pendingAttributions_.resize(recorded);
    throw;
  }
  if (indexUse == IndexUse::Fresh) filterIndex_.reset();
}

void WfpManager::RunRuntimeTransaction(const std::function<void()>& action) {
  RunTransaction({u"Failed to begin runtime firewall transaction", u"Failed to commit runtime firewall transaction"},
                 action, IndexUse::Kept);
}

void WfpManager::RequireDynamicSession(std::u16string_view text) const {
  if (dynamicSession_ == 0) p::ThrowWin32(p::ERROR_INVALID_STATE, text);
}

std::int64_t WfpManager::Now() {
  return p::FileTimeToUnixSeconds(p::ClockSource::Current().SystemTimeAsFileTime());
}

void WfpManager::AppendRetirement(std::uint64_t filterId) {
  RuntimeFilterAttribution retirement;
  retirement.filterId = filterId;
  retirement.retiredTime = Now();
  pendingAttributions_.push_back(std::move(retirement));
}

void WfpManager::RecordEmergencyInstall(const std::array<std::uint64_t, kAskLayerCount>& ids) {
  emergencyFilterIds_ = ids;
  emergencyStopActive_ = true;
  const std::int64_t now = Now();
  for (std::size_t row = 0; row < kAskLayerCount; ++row) {
    RuntimeFilterAttribution install;
    install.filterId = ids[row];
    install.decision = 2;
    install.scope = static_cast<std::uint32_t>(AskLayers()[row].direction);
    install.purpose = kFilterPurposeEmergencyStop;
    install.installedTime = now;
    pendingAttributions_.push_back(std::move(install));
  }
}

}  // namespace quill
