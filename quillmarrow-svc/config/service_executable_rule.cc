#include "config/service_executable_rule.h"

#include "common/app_identity_helpers.h"

namespace quill {

std::optional<FirewallRule> GetServiceExecutableIdentity() {
  auto path = ServiceExecutablePath();
  if (!path) return std::nullopt;
  FirewallRule rule;
  rule.serviceExemption = true;
  rule.appPath = std::move(*path);
  rule.fwActionIn = kFwActionAllow;
  rule.fwActionOut = kFwActionAllow;
  rule.containerKind = kContainerKindApp;
  return rule;
}

}  // namespace quill
