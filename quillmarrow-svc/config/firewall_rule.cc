#include "config/firewall_rule.h"

namespace quill {

namespace {

bool IsAction(std::int32_t action) { return action >= kFwActionAllow && action <= kFwActionAsk; }

}  // namespace

bool FirewallRule::IsValid() const {
  if (appPath.empty()) return false;
  if (containerKind < kContainerKindApp || containerKind > kContainerKindService) return false;
  if (!IsAction(fwActionIn) && !IsAction(fwActionOut)) return false;
  if (containerKind == kContainerKindPackage && packageSid.empty()) return false;
  if (containerKind == kContainerKindService && serviceSid.empty()) return false;
  return true;
}

}  // namespace quill
