// The service's own executable as a firewall rule: always allowed, so the
// filters never hold the service's own traffic.
#pragma once

#include <optional>

#include "config/firewall_rule.h"

namespace quill {

// An allow rule in both directions for the running executable's full path
// (path-only, no ids, no SIDs, no service name), marked as the service's
// exemption; nothing when that path cannot be read.
std::optional<FirewallRule> GetServiceExecutableIdentity();

}  // namespace quill
