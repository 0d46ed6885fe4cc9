// The application firewall's switches: the approval settings (the firewall
// itself, the signed policy, the closed-client rule, the default allow
// duration) and the emergency stop. Each change goes to the filtering
// engine first, then to the configuration file; a failed save puts the
// engine back.
//
// Threads: a UI session's reader thread.
#pragma once

#include <string>
#include <string_view>

#include "host/firewall_control.h"

namespace quill {

// {"enabled":..,"signedPolicy":"..","autoAllowWhenClientClosed":..,"defaultAllowDuration":".."}
std::string GetFirewallApprovalSettings(ServiceRuntime& runtime);
std::string HandleSetFirewallApprovals(FirewallControl& control, std::string_view json);
// {"active":..,"configured":..,"available":..}
std::string HandleFirewallGetEmergencyStop(FirewallControl& control);
std::string HandleFirewallSetEmergencyStop(FirewallControl& control, std::string_view json);

}  // namespace quill
