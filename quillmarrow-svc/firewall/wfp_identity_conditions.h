// How a rule filter names its application: the application id blob of the
// image path, the user match descriptor of a service SID and the binary
// package SID, the identity conditions built from them, and the comparison
// of conditions by which the service recognises its own filters.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity_scope.h"
#include "platform/wfp_objects.h"

namespace quill {

using ByteVector = std::vector<std::uint8_t>;

// The ALE_APP_ID value of the executable at `path` (an NT device path is
// turned into its drive-letter form first). Throws HresultError: E_INVALIDARG
// for an empty path, the engine's answer when the file has no id (it must
// exist).
ByteVector BuildAppIdBlob(std::u16string_view path);

// The binary form of an S-1-... text; nothing for empty text. Throws
// HresultError(HRESULT_FROM_WIN32(ERROR_INVALID_SID)) for text that is no SID.
std::optional<ByteVector> SidTextToBytes(std::u16string_view text);

// A self-relative descriptor that grants FWP_ACTRL_MATCH_FILTER to the SID
// and nothing else: what an ALE_USER_ID condition compares a connection's
// token with. Nothing for empty text; throws like SidTextToBytes.
std::optional<ByteVector> BuildUserMatchDescriptor(std::u16string_view sidText);

// How a rule filter with these SIDs identifies its application: Path without
// either, Package with only a package SID, Service for a user SID of the form
// S-1-5-80-a-b-c-d-e, Unresolved for any other user SID.
IdentityScope RuleIdentityScope(std::u16string_view userSid, std::u16string_view packageSid);

// The identity conditions of a rule filter, in the order the engine keeps
// them: the application id, then the user descriptor and the package SID
// when given.
std::vector<platform::WfpCondition> IdentityConditions(const ByteVector& appId,
                                                       const std::optional<ByteVector>& userDescriptor,
                                                       const std::optional<ByteVector>& packageSid);

// Equal values of the types rule filters compare: FWP_UINT8/16/32 by number,
// byte blobs and security descriptors byte for byte, SIDs as SIDs (both
// absent, or both valid and equal). Values of any other type never compare
// equal.
bool ConditionValuesEqual(const platform::WfpValue& a, const platform::WfpValue& b);

// As many conditions, equal one by one in order: field key, match type and
// ConditionValuesEqual.
bool ConditionsEqual(std::span<const platform::WfpCondition> a, std::span<const platform::WfpCondition> b);

}  // namespace quill
