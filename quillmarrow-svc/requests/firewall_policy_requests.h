// The stored decision of an application's identity set from the
// applications page (both directions) or the realtime page (one).
//
// Threads: a UI session's reader thread, under firewall.stateLock.
#pragma once

#include <string>
#include <string_view>

#include "host/firewall_control.h"

namespace quill {

enum class FirewallPolicyMode {
  BothDirections = 0,  // "apps.set_firewall_policy"
  OneDirection = 1,    // "realtime.set_policy"
};

// Returns the application record with its firewall view and its identity's
// members.
std::string HandleSetFirewallPolicy(FirewallControl& control, std::string_view json, FirewallPolicyMode mode);

}  // namespace quill
