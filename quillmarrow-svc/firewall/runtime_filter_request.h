// A stored rule as the filter request its rule filters are built from.
#pragma once

#include "config/firewall_rule.h"
#include "firewall/app_fw_request.h"

namespace quill {

// Its ids, path, container kind and SIDs; no user SID (the filters cover
// every user of the path) and no connection.
AppFwRequest RuntimeFilterRequestFromRule(const FirewallRule& rule);

}  // namespace quill
