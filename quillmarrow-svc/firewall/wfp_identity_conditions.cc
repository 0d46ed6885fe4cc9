#include "firewall/wfp_identity_conditions.h"

#include "common/dos_device_path.h"
#include "platform/error.h"
#include "platform/security_descriptor.h"
#include "platform/sid.h"
#include "platform/wfp_app_id.h"

namespace quill {

namespace p = platform;

namespace {

p::Sid SidFromText(std::u16string_view text) {
  std::optional<p::Sid> sid = p::Sid::FromText(text);
  if (!sid) p::ThrowWin32(p::ERROR_INVALID_SID, u"Failed to convert SID text " + std::u16string(text));
  return *sid;
}

bool IsServiceSid(const p::Sid& sid) {
  return sid.SubAuthorityCount() == p::SECURITY_SERVICE_ID_RID_COUNT &&
         sid.IdentifierAuthority() == p::SECURITY_NT_AUTHORITY && sid.SubAuthority(0) == p::SECURITY_SERVICE_ID_BASE_RID;
}

bool SidValuesEqual(const ByteVector& a, const ByteVector& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  const std::optional<p::Sid> left = p::Sid::FromBinary(a);
  const std::optional<p::Sid> right = p::Sid::FromBinary(b);
  return left && right && *left == *right;
}

}  // namespace

ByteVector BuildAppIdBlob(std::u16string_view path) {
  if (path.empty()) p::ThrowHresult(p::E_INVALIDARG, u"App path is required to create a filter");
  ByteVector appId;
  const p::HRESULT hr = p::GetAppIdFromFileName(NtPathToDosPath(path), appId);
  if (p::Failed(hr)) p::ThrowHresult(hr, u"Failed to build WFP app id blob from file name");
  return appId;
}

std::optional<ByteVector> SidTextToBytes(std::u16string_view text) {
  if (text.empty()) return std::nullopt;
  const p::Sid sid = SidFromText(text);
  return ByteVector(sid.Bytes().begin(), sid.Bytes().end());
}

std::optional<ByteVector> BuildUserMatchDescriptor(std::u16string_view sidText) {
  if (sidText.empty()) return std::nullopt;
  const p::ExplicitAccessEntry grant{p::AccessMode::Grant, p::FWP_ACTRL_MATCH_FILTER, SidFromText(sidText)};
  return p::BuildSelfRelativeSecurityDescriptor({&grant, 1});
}

IdentityScope RuleIdentityScope(std::u16string_view userSid, std::u16string_view packageSid) {
  if (userSid.empty()) return packageSid.empty() ? IdentityScope::Path : IdentityScope::Package;
  const std::optional<p::Sid> sid = p::Sid::FromText(userSid);
  return sid && IsServiceSid(*sid) ? IdentityScope::Service : IdentityScope::Unresolved;
}

std::vector<p::WfpCondition> IdentityConditions(const ByteVector& appId, const std::optional<ByteVector>& userDescriptor,
                                                const std::optional<ByteVector>& packageSid) {
  std::vector<p::WfpCondition> conditions;
  conditions.push_back({p::FWPM_CONDITION_ALE_APP_ID, p::FwpMatchType::Equal, p::WfpValue::Blob(appId)});
  if (userDescriptor)
    conditions.push_back(
        {p::FWPM_CONDITION_ALE_USER_ID, p::FwpMatchType::Equal, p::WfpValue::Descriptor(*userDescriptor)});
  if (packageSid)
    conditions.push_back({p::FWPM_CONDITION_ALE_PACKAGE_ID, p::FwpMatchType::Equal, p::WfpValue::SidBytes(*packageSid)});
  return conditions;
}

bool ConditionValuesEqual(const p::WfpValue& a, const p::WfpValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case p::FwpDataType::Uint8:
    case p::FwpDataType::Uint16:
    case p::FwpDataType::Uint32:
      return a.number == b.number;
    case p::FwpDataType::ByteBlob:
    case p::FwpDataType::SecurityDescriptor:
      return a.bytes == b.bytes;
    case p::FwpDataType::Sid:
      return SidValuesEqual(a.bytes, b.bytes);
    default:
      return false;
  }
}

bool ConditionsEqual(std::span<const p::WfpCondition> a, std::span<const p::WfpCondition> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].fieldKey == b[i].fieldKey) || a[i].matchType != b[i].matchType ||
        !ConditionValuesEqual(a[i].value, b[i].value))
      return false;
  }
  return true;
}

}  // namespace quill
