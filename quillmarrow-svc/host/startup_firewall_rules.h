// The choice of the stored firewall rules that start-up restores.
#pragma once

#include <vector>

#include "config/firewall_rule.h"

namespace quill {

// The rules whose application path exists or cannot be checked, in their
// order. A rule whose path is missing (also an empty path and "SYSTEM") is
// dropped with a warning; one whose path cannot be checked is kept with an
// info entry.
std::vector<FirewallRule> SelectStartupFirewallRules(const std::vector<FirewallRule>& rules);

}  // namespace quill
