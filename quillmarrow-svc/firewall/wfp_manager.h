// The service's owner of its filtering-engine objects. A persistent session
// holds what outlives the service (the provider and sublayer it shares with
// the driver); a dynamic session holds every callout object and filter of
// the service, so that they all vanish with it. Every change runs in one
// transaction of the dynamic session: a failed one leaves neither filters
// nor attribution records behind.
//
// For each filter it installs or retires the manager queues an attribution
// record; the publisher takes them with TakePendingAttributions.
//
// Thread-safe: one mutex serializes every public operation for its whole
// duration (engine calls and the pauses of the ask filter retry included).
// Failures throw platform::HresultError with the engine's HRESULT and the
// service's text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/firewall_rule.h"
#include "database/runtime_filter_attribution.h"
#include "firewall/app_fw_request.h"
#include "firewall/runtime_filter_scope.h"
#include "firewall/wfp_filter_index.h"
#include "firewall/wfp_identity_conditions.h"
#include "firewall/wfp_rule_filter_builder.h"
#include "firewall/wfp_service_objects.h"
#include "platform/filtering_engine_api.h"

namespace quill {

struct WfpManagerOptions {
  // The pause after FWP_E_WRONG_SESSION; tests count the calls.
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
};

class WfpManager {
 public:
  // `engine` must outlive the manager.
  explicit WfpManager(platform::FilteringEngineApi& engine, WfpManagerOptions options = {});
  ~WfpManager();  // Close()
  WfpManager(const WfpManager&) = delete;
  WfpManager& operator=(const WfpManager&) = delete;

  // Opens both sessions, adds the provider and sublayer, removes legacy
  // persistent rule filters, then installs in one transaction the ask
  // filters and the rule filters of `rules` (when the application firewall
  // is enabled) and the emergency stop filters (when that is enabled). A
  // rule whose executable has no application id is left out with a warning;
  // any other failure closes both sessions and is passed on. Does nothing
  // when already open.
  void Open(const std::vector<FirewallRule>& rules, bool appFirewallEnabled, bool emergencyStopEnabled);
  // Closes the dynamic session (the engine drops its objects), then the
  // persistent one. The attribution queue stays for the publisher.
  void Close();
  bool IsOpen() const;  // both sessions open
  bool IsAppFirewallOn() const;
  bool IsEmergencyStopActive() const;

  // Installs (ask filters, loopback permits, the rule filters of `rules`,
  // leaving out rules as Open does) or removes (every ask, loopback and rule
  // filter of the service) in one transaction; the same value as now does
  // nothing. Throws HRESULT_FROM_WIN32(ERROR_INVALID_STATE) when not open.
  void SetAppFirewallEnabled(bool enabled, const std::vector<FirewallRule>& rules);
  // Installs or removes the four emergency stop filters in one transaction;
  // throws like SetAppFirewallEnabled when not open.
  void SetEmergencyStop(bool enabled);

  // Adds the rule filters of the request's identity for the decision (1
  // allow, 2 block) on the scope's layers, reusing equivalent filters. Does
  // nothing while the application firewall is off.
  void AddRuntimeFilter(const AppFwRequest& request, std::uint32_t decision, RuntimeFilterScope scope);
  // Replaces the identity's rule filters on the scope's layers by those of
  // the decision in one transaction (any decision other than 1 or 2 only
  // removes), so a failure keeps the previous filters. The identity's
  // filters are `currentFilterIds` (its active installs as the attribution
  // history knows them), deleted where they still are rule filters of the
  // service on those layers: removal needs no executable, so a deleted
  // program loses its filters too. Does nothing while the application
  // firewall is off.
  void ReplaceRuntimeFilter(const AppFwRequest& request, std::uint32_t decision, RuntimeFilterScope scope,
                            std::span<const std::uint64_t> currentFilterIds);

  // The attribution records appended since the last call, in order; the queue is left empty.
  std::vector<RuntimeFilterAttribution> TakePendingAttributions();

 private:
  struct TransactionTexts {
    std::u16string_view begin;
    std::u16string_view commit;
  };
  // A stored rule with the application id of its executable.
  struct StartupRule {
    const FirewallRule* rule = nullptr;
    ByteVector appId;
  };
  struct RuleFilterResult {
    std::uint64_t filterId = 0;
    std::uint64_t replacedId = 0;  // a disabled equivalent deleted for it, or 0
  };

  // Every private member requires mutex_.

  // Whether a transaction reads the layers afresh or goes on with the index
  // the earlier runtime transactions kept current.
  enum class IndexUse { Fresh, Kept };
  // Runs `action` in one transaction of the dynamic session; on any failure
  // aborts, drops the filter index and the attribution records appended
  // meanwhile and passes the failure on. A Fresh transaction drops the
  // index at its end too: what it changes is not recorded there.
  void RunTransaction(TransactionTexts texts, const std::function<void()>& action,
                      IndexUse indexUse = IndexUse::Fresh);
  void RunRuntimeTransaction(const std::function<void()>& action);
  void CloseSessions();
  void RequireDynamicSession(std::u16string_view text) const;
  void RecordEmergencyInstall(const std::array<std::uint64_t, kAskLayerCount>& ids);
  void AppendRetirement(std::uint64_t filterId);
  // The time of an attribution record: Unix seconds.
  static std::int64_t Now();

  // wfp_manager_startup.cc: the stored rules as the start-up transaction
  // and the enabling of the application firewall install them.
  // Leaves out, with a warning, each rule whose executable has no
  // application id, so one such rule cannot stop the others.
  static std::vector<StartupRule> PrepareStartupRules(const std::vector<FirewallRule>& rules);
  void AddStartupRules(const std::vector<StartupRule>& rules);
  void InstallAppFirewall(const std::vector<StartupRule>& rules);

  // wfp_rule_filters.cc.
  void InstallIdentityFilters(const AppFwRequest& request, const ByteVector& appId, std::uint32_t decision,
                              RuntimeFilterScope scope, bool serviceExemption);
  void RemoveRuntimeFilters(std::span<const std::uint64_t> currentFilterIds, RuntimeFilterScope scope);
  RuleFilterResult AddRuleFilter(const AskLayer& row, const RuleIdentity& identity, std::uint32_t decision,
                                 bool serviceExemption);
  // The index's equivalent, checked against the engine.
  std::optional<ServiceFilterIndex::Equivalent> FindEquivalentFilter(const platform::WfpFilter& filter);
  bool StillInEngine(std::uint64_t filterId, const platform::Guid& layerKey);
  void AppendRuleInstall(const AppFwRequest& request, const RuleIdentity& identity, std::uint64_t filterId,
                         std::uint32_t decision, RuntimeFilterScope scope);

  platform::FilteringEngineApi& engine_;
  const WfpManagerOptions options_;

  mutable std::mutex mutex_;
  platform::WfpHandle persistentSession_ = 0;  // guarded by mutex_; 0 while closed
  platform::WfpHandle dynamicSession_ = 0;     // guarded by mutex_; 0 while closed
  std::vector<RuntimeFilterAttribution> pendingAttributions_;           // guarded by mutex_
  std::array<std::uint64_t, kAskLayerCount> emergencyFilterIds_{};      // guarded by mutex_; 0: not installed
  bool emergencyStopActive_ = false;                                    // guarded by mutex_
  bool appFirewallOn_ = false;                                          // guarded by mutex_
  // Kept across runtime transactions, so a pass of many rule changes reads
  // each layer once; dropped by every other transaction, an abort and the
  // sessions' close.
  std::optional<ServiceFilterIndex> filterIndex_;  // guarded by mutex_
};

}  // namespace quill
