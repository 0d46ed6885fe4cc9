// The stored rules as the start-up transaction and the enabling of the
// application firewall install them.
#include "common/service_log.h"
#include "firewall/runtime_filter_request.h"
#include "firewall/wfp_manager.h"
#include "firewall/wfp_service_filters.h"
#include "platform/text.h"

namespace quill {

namespace p = platform;

namespace {

bool IsRuleDecision(std::int32_t action) { return action == kFwActionAllow || action == kFwActionDeny; }

}  // namespace

std::vector<WfpManager::StartupRule> WfpManager::PrepareStartupRules(const std::vector<FirewallRule>& rules) {
  std::vector<StartupRule> prepared;
  prepared.reserve(rules.size());
  for (const FirewallRule& rule : rules) {
    if (!IsRuleDecision(rule.fwActionIn) && !IsRuleDecision(rule.fwActionOut)) continue;
    try {
      prepared.push_back({&rule, BuildAppIdBlob(rule.appPath)});
    } catch (const p::HresultError& error) {
      ServiceLog::Warn(
          "Firewall rule not installed: no WFP app id for its executable; appId={} appIdentityId={} path={} "
          "error=0x{:08X} {}",
          rule.appId, rule.appIdentityId, p::Utf16ToUtf8(rule.appPath), static_cast<std::uint32_t>(error.code()),
          error.what());
    }
  }
  return prepared;
}

void WfpManager::AddStartupRules(const std::vector<StartupRule>& rules) {
  for (const StartupRule& startup : rules) {
    const FirewallRule& rule = *startup.rule;
    const AppFwRequest request = RuntimeFilterRequestFromRule(rule);
    if (IsRuleDecision(rule.fwActionIn))
      InstallIdentityFilters(request, startup.appId, static_cast<std::uint32_t>(rule.fwActionIn),
                             RuntimeFilterScope::Inbound, rule.serviceExemption);
    if (IsRuleDecision(rule.fwActionOut))
      InstallIdentityFilters(request, startup.appId, static_cast<std::uint32_t>(rule.fwActionOut),
                             RuntimeFilterScope::Outbound, rule.serviceExemption);
  }
}

void WfpManager::InstallAppFirewall(const std::vector<StartupRule>& rules) {
  AddAskFilters(engine_, dynamicSession_, options_.sleep);
  AddStartupRules(rules);
}

}  // namespace quill
