// The per-application firewall view that every application record carries
// as "firewallPolicy": the stored decision per direction, whether the user
// may change it, and the temporary grant in force.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "database/app_metadata_record.h"
#include "database/firewall_policy_records.h"
#include "firewall/temporary_grant.h"

namespace quill {

struct FirewallPolicyView {
  std::int32_t incoming = 0;  // 0 auto, 1 allow, 2 deny, 3 ask
  std::int32_t outgoing = 0;
  bool hasRule = false;
  bool userEditable = true;
  bool temporary = false;
  std::string temporaryDuration;
  std::int64_t temporaryRemainingSeconds = 0;
};

// The view of one application: System is never managed ("auto", editable,
// no rule); the service's own executable is always allowed and not
// editable; everything else shows its identity's stored policy and grant,
// the grant's seconds left rounded up from `nowTick`.
FirewallPolicyView ResolveFirewallPolicyView(
    const AppMetadataRecord& record, const std::unordered_map<std::int64_t, AppIdentityFirewallPolicy>& policies,
    const std::unordered_map<std::int64_t, TemporaryGrant>& grants, std::uint64_t nowTick);

// {"incoming":..,"outgoing":..,"hasRule":..,"userEditable":..} and, with a
// grant, "temporary", "temporaryDuration" and "temporaryRemainingSeconds".
std::string FirewallPolicyViewToJson(const FirewallPolicyView& view);

}  // namespace quill
