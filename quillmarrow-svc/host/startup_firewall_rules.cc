#include "host/startup_firewall_rules.h"

#include "common/app_path_probe.h"
#include "common/service_log.h"
#include "platform/text.h"

namespace quill {

std::vector<FirewallRule> SelectStartupFirewallRules(const std::vector<FirewallRule>& rules) {
  std::vector<FirewallRule> selected;
  selected.reserve(rules.size());
  for (const FirewallRule& rule : rules) {
    switch (ProbeAppPath(rule.appPath)) {
      case AppPathProbeResult::Missing:
        ServiceLog::Warn(
            "Skipping startup firewall rule because app path no longer exists; appPath={} containerKind={} "
            "inDecision={} outDecision={}",
            platform::Utf16ToUtf8(rule.appPath), rule.containerKind, rule.fwActionIn, rule.fwActionOut);
        continue;
      case AppPathProbeResult::Unchecked:
        ServiceLog::Info(
            "Startup firewall rule path could not be verified; attempting WFP filter creation; appPath={} "
            "containerKind={} inDecision={} outDecision={}",
            platform::Utf16ToUtf8(rule.appPath), rule.containerKind, rule.fwActionIn, rule.fwActionOut);
        break;
      case AppPathProbeResult::Present:
        break;
    }
    selected.push_back(rule);
  }
  return selected;
}

}  // namespace quill
