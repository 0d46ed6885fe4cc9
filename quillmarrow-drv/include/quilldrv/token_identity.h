// The identity scope of a token's access information, computed the same way
// by the driver (for a connection) and the service (for a running process),
// so that a rule the service scopes is the rule the driver applies.
#pragma once

#include <cstdint>

#include "platform/sid.h"
#include "platform/token.h"
#include "quilldrv/wfp_contract.h"

namespace quill::drv {

struct TokenIdentity {
  std::uint32_t scope = QUILL_SCOPE_UNRESOLVED;
  // The package SID (scope 3) or the one service SID (scope 2), pointing into
  // the token record; null for the other scopes.
  const std::uint8_t* sid = nullptr;
};

namespace token_identity_detail {

// S-1-5-80 followed by five numbers; S-1-5-80-0 (all services) is not one.
inline bool IsServiceSid(platform::SidView sid) {
  return sid.SubAuthorityCount() == platform::SECURITY_SERVICE_ID_RID_COUNT &&
         sid.IdentifierAuthority() == platform::SECURITY_NT_AUTHORITY &&
         sid.SubAuthority(0) == platform::SECURITY_SERVICE_ID_BASE_RID;
}

struct ServiceSidScan {
  const std::uint8_t* first = nullptr;
  bool several = false;
};

// Adds the list's service SIDs to the scan; false when a SID of the list is
// missing or malformed.
inline bool ScanList(const platform::SidAndAttributesHash& list, ServiceSidScan& scan) {
  if (list.sidCount != 0 && list.sidAttr == nullptr) return false;
  for (std::uint32_t i = 0; i < list.sidCount; ++i) {
    const std::uint8_t* bytes = list.sidAttr[i].sid;
    if (bytes == nullptr || !platform::SidView(bytes).IsValid()) return false;
    if (!IsServiceSid(platform::SidView(bytes))) continue;
    if (scan.first == nullptr) {
      scan.first = bytes;
    } else if (!(platform::SidView(bytes) == platform::SidView(scan.first))) {
      scan.several = true;
    }
  }
  return true;
}

}  // namespace token_identity_detail

// Scope 0 for no token, a missing or empty group list, an invalid package
// SID, or (without a package SID) a list with a count but no array or with a
// null or invalid SID anywhere (invalid: a revision other than 1 or more than
// 15 sub-authorities); 3 with a valid package SID (nothing else is looked
// at); 2 when the group and restricted lists hold exactly one distinct
// service SID, named by its first occurrence; 1 otherwise.
inline TokenIdentity ResolveTokenIdentity(const platform::TokenAccessInformation* token) {
  using namespace token_identity_detail;
  if (token == nullptr || token->sidHash == nullptr || token->sidHash->sidCount == 0 ||
      token->sidHash->sidAttr == nullptr) {
    return {};
  }
  if (token->packageSid != nullptr) {
    if (!platform::SidView(token->packageSid).IsValid()) return {};
    return {QUILL_SCOPE_PACKAGE, token->packageSid};
  }
  ServiceSidScan scan;
  if (!ScanList(*token->sidHash, scan)) return {};
  if (token->restrictedSidHash != nullptr && !ScanList(*token->restrictedSidHash, scan)) return {};
  if (scan.first == nullptr || scan.several) return {QUILL_SCOPE_PATH, nullptr};
  return {QUILL_SCOPE_SERVICE, scan.first};
}

}  // namespace quill::drv
