// The records of the service's rule filters: how one filter names its
// application (RuleIdentity) and the filter itself on one ask layer. A
// filter's raw context tells the driver the identity scope and the
// decision; a service traffic exemption is a plain permit without callout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity_scope.h"
#include "firewall/app_fw_request.h"
#include "firewall/wfp_identity_conditions.h"
#include "firewall/wfp_service_objects.h"
#include "platform/wfp_objects.h"

namespace quill {

struct RuleIdentity {
  std::u16string suffix;      // of the display name: "path", "package" or "service <SID>"
  std::u16string userSid;     // the service SID the filter matches, or empty
  std::u16string packageSid;  // the package SID the filter matches, or empty
  IdentityScope scope = IdentityScope::Unresolved;
  std::vector<platform::WfpCondition> conditions;
};

// The identities whose filters stand for the request: one per service SID
// (with its user descriptor and no package), or without service SIDs one
// with `packageSid` (empty: none). Throws HresultError for SID text that is
// no SID.
std::vector<RuleIdentity> RuleIdentitiesOf(const AppFwRequest& request, const ByteVector& appId,
                                           std::u16string_view packageSid);

// The rule filter of the identity on the row's layer for decision 1 (allow)
// or 2 (block). A service traffic exemption must permit (E_INVALIDARG
// otherwise).
platform::WfpFilter RuleFilter(const AskLayer& row, const RuleIdentity& identity, std::uint32_t decision,
                               bool serviceExemption);

}  // namespace quill
