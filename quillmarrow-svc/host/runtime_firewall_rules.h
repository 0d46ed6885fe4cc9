// The stored decisions as the rule list the WFP manager installs at start
// and when the application firewall is switched on.
#pragma once

#include <vector>

#include "config/firewall_rule.h"
#include "database/app_db.h"
#include "database/app_metadata_record.h"

namespace quill {

// The rule of one member of an identity, its actions left at 0: the
// record's ids and path, the container kind and SID from its SID type.
FirewallRule FirewallRuleFromAppIdentity(const AppMetadataRecord& member);

// Every member of every identity whose stored decision allows or blocks a
// direction, without the System process and without the service's own
// executable, then the service's own exemption rule (when its path can be
// read), through SelectStartupFirewallRules.
std::vector<FirewallRule> CollectRuntimeFirewallRules(AppDb& database);

}  // namespace quill
