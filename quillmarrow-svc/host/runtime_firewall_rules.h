// The stored decisions as the rule list the WFP manager installs at start
// and when the application firewall is switched on.
#pragma once

#include <vector>

#include "config/firewall_rule.h"
#include "database/app_db.h"
#include "database/app_metadata_record.h"
#include "firewall/app_fw_request.h"

namespace quill {

// The rule of one member of an identity, its actions left at 0: the
// record's ids and path, the container kind and SID from its SID type.
FirewallRule FirewallRuleFromAppIdentity(const AppMetadataRecord& member);

// The filter request of a rule: its ids, path, container kind and SIDs; no
// user SID (the filters cover every user of the path) and no connection.
AppFwRequest RuntimeFilterRequestFromRule(const FirewallRule& rule);

// Every member of every identity whose stored decision allows or blocks a
// direction, without the System process and without the service's own
// executable, then the service's own exemption rule (when its path can be
// read), through SelectStartupFirewallRules.
std::vector<FirewallRule> CollectRuntimeFirewallRules(AppDb& database);

}  // namespace quill
