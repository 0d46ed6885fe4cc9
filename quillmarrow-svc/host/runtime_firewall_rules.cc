#include "host/runtime_firewall_rules.h"

#include <optional>

#include "config/service_executable_rule.h"
#include "host/startup_firewall_rules.h"
#include "platform/text.h"

namespace quill {
namespace {

bool DecidesADirection(const AppIdentityFirewallPolicy& policy) {
  auto decides = [](std::int32_t action) { return action == kFwActionAllow || action == kFwActionDeny; };
  return decides(policy.fwActionIn) || decides(policy.fwActionOut);
}

bool IsSystemProcess(const AppMetadataRecord& member) {
  return member.identityKind == "system" || member.path == u"SYSTEM";
}

}  // namespace

FirewallRule FirewallRuleFromAppIdentity(const AppMetadataRecord& member) {
  FirewallRule rule;
  rule.appId = member.appId;
  rule.appIdentityId = member.appIdentityId;
  rule.appPath = member.path;
  if (member.sidType == "service") {
    rule.containerKind = kContainerKindService;
    rule.serviceSid = member.sid;
  } else if (member.sidType == "package") {
    rule.containerKind = kContainerKindPackage;
    rule.packageSid = member.sid;
  }
  return rule;
}

std::vector<FirewallRule> CollectRuntimeFirewallRules(AppDb& database) {
  const std::optional<FirewallRule> exemption = GetServiceExecutableIdentity();
  std::vector<FirewallRule> rules;
  for (const AppIdentityFirewallPolicy& policy : database.GetAppIdentityFirewallPolicies()) {
    if (!DecidesADirection(policy)) continue;
    for (const AppMetadataRecord& member : database.GetAppIdentityMembers(policy.appIdentityId)) {
      if (IsSystemProcess(member)) continue;
      if (exemption && platform::EqualsOrdinalIgnoreCase(member.path, exemption->appPath)) continue;
      FirewallRule rule = FirewallRuleFromAppIdentity(member);
      rule.fwActionIn = policy.fwActionIn;
      rule.fwActionOut = policy.fwActionOut;
      rules.push_back(std::move(rule));
    }
  }
  if (exemption) rules.push_back(*exemption);
  return SelectStartupFirewallRules(rules);
}

}  // namespace quill
