#include "platform/wfp_conditions.h"

#include <algorithm>
#include <vector>

#include "platform/security_descriptor.h"

namespace quill::platform {

namespace {

bool IsNumber(FwpDataType t) {
  return t == FwpDataType::Uint8 || t == FwpDataType::Uint16 || t == FwpDataType::Uint32 || t == FwpDataType::Uint64;
}

bool NumberMatches(FwpMatchType match, std::uint64_t in, std::uint64_t want) {
  switch (match) {
    case FwpMatchType::Equal: return in == want;
    case FwpMatchType::NotEqual: return in != want;
    case FwpMatchType::Greater: return in > want;
    case FwpMatchType::Less: return in < want;
    case FwpMatchType::GreaterOrEqual: return in >= want;
    case FwpMatchType::LessOrEqual: return in <= want;
    case FwpMatchType::FlagsAllSet: return (in & want) == want;
    case FwpMatchType::FlagsAnySet: return (in & want) != 0;
    case FwpMatchType::FlagsNoneSet: return (in & want) == 0;
    default: return false;
  }
}

bool BytesMatch(FwpMatchType match, const std::vector<std::uint8_t>& in, const std::vector<std::uint8_t>& want) {
  if (match == FwpMatchType::Equal) return in == want;
  if (match == FwpMatchType::NotEqual) return in != want;
  return false;
}

std::vector<SidView> ListSids(const SidAndAttributesHash* list) {
  std::vector<SidView> sids;
  if (list == nullptr || list->sidAttr == nullptr) return sids;
  for (std::uint32_t i = 0; i < list->sidCount; ++i)
    if (list->sidAttr[i].sid != nullptr) sids.emplace_back(list->sidAttr[i].sid);
  return sids;
}

bool TokenGranted(const std::vector<std::uint8_t>& descriptor, const TokenAccessInformation& token) {
  auto groups = ListSids(token.sidHash);
  auto granted = AccessCheckSecurityDescriptor(descriptor, groups, FWP_ACTRL_MATCH_FILTER);
  if (!granted.value_or(false)) return false;
  if (token.restrictedSidHash == nullptr || token.restrictedSidHash->sidCount == 0) return true;
  auto restricted = ListSids(token.restrictedSidHash);
  return AccessCheckSecurityDescriptor(descriptor, restricted, FWP_ACTRL_MATCH_FILTER).value_or(false);
}

}  // namespace

bool ConditionMatches(const WfpCondition& condition, const WfpValue* in) {
  if (in == nullptr) return false;
  const WfpValue& want = condition.value;
  if (IsNumber(want.type)) return IsNumber(in->type) && NumberMatches(condition.matchType, in->number, want.number);
  switch (want.type) {
    case FwpDataType::ByteBlob:
    case FwpDataType::Sid:
      return in->type == want.type && BytesMatch(condition.matchType, in->bytes, want.bytes);
    case FwpDataType::SecurityDescriptor: {
      if (in->type != FwpDataType::TokenAccessInformation || in->token == nullptr) return false;
      const bool granted = TokenGranted(want.bytes, *in->token);
      if (condition.matchType == FwpMatchType::Equal) return granted;
      if (condition.matchType == FwpMatchType::NotEqual) return !granted;
      return false;
    }
    default:
      return false;
  }
}

bool ConditionsMatch(std::span<const WfpCondition> conditions, const WfpClassifyRequest& request) {
  for (const WfpCondition& c : conditions) {
    const bool fieldMet = std::any_of(conditions.begin(), conditions.end(), [&](const WfpCondition& other) {
      return other.fieldKey == c.fieldKey && ConditionMatches(other, FindIncomingValue(request, other.fieldKey));
    });
    if (!fieldMet) return false;
  }
  return true;
}

const WfpValue* FindIncomingValue(const WfpClassifyRequest& request, const Guid& fieldKey) {
  for (const auto& v : request.values)
    if (v.fieldKey == fieldKey) return &v.value;
  return nullptr;
}

}  // namespace quill::platform
