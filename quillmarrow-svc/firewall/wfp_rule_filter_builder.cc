#include "firewall/wfp_rule_filter_builder.h"

#include "platform/error.h"
#include "quilldrv/wfp_contract.h"

namespace quill {

namespace p = platform;

namespace {

constexpr std::uint32_t kAllow = 1;

RuleIdentity MakeIdentity(std::u16string suffix, const ByteVector& appId, std::u16string userSid,
                          std::u16string packageSid) {
  RuleIdentity identity;
  identity.suffix = std::move(suffix);
  identity.scope = RuleIdentityScope(userSid, packageSid);
  identity.conditions = IdentityConditions(appId, BuildUserMatchDescriptor(userSid), SidTextToBytes(packageSid));
  identity.userSid = std::move(userSid);
  identity.packageSid = std::move(packageSid);
  return identity;
}

}  // namespace

std::vector<RuleIdentity> RuleIdentitiesOf(const AppFwRequest& request, const ByteVector& appId,
                                           std::u16string_view packageSid) {
  std::vector<RuleIdentity> identities;
  if (request.serviceSids.empty()) {
    identities.push_back(MakeIdentity(packageSid.empty() ? u"path" : u"package", appId, {}, std::u16string(packageSid)));
    return identities;
  }
  for (const std::u16string& serviceSid : request.serviceSids)
    identities.push_back(MakeIdentity(u"service " + serviceSid, appId, serviceSid, {}));
  return identities;
}

p::WfpFilter RuleFilter(const AskLayer& row, const RuleIdentity& identity, std::uint32_t decision,
                        bool serviceExemption) {
  if (serviceExemption && decision != kAllow)
    p::ThrowHresult(p::E_INVALIDARG, u"The service traffic exemption must permit");
  const bool permit = decision == kAllow;
  p::WfpFilter filter = ServiceFilterBase(row, permit ? kRulePermitWeight : kRuleBlockWeight);
  filter.displayData = {(permit ? u"Quillmarrow permit " : u"Quillmarrow block ") + identity.suffix,
                        std::u16string(kRuleFilterDescription)};
  // The hard permit keeps lower sublayers from overturning the user's allow.
  if (permit) filter.flags = p::FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT;
  filter.conditions = identity.conditions;
  if (serviceExemption) {
    filter.action = {p::FWP_ACTION_PERMIT, {}};
  } else {
    filter.action = {p::FWP_ACTION_CALLOUT_UNKNOWN, row.calloutKey};
    filter.rawContext = QuillRuleRawContext(static_cast<std::uint32_t>(identity.scope), decision);
  }
  return filter;
}

}  // namespace quill
