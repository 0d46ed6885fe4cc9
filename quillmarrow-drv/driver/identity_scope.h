// The identity of a connection as the driver reads it from the access-token
// information the platform supplies at the authorization layers: its scope
// (QUILL_SCOPE_*, quilldrv/wfp_contract.h), the SID that names it, and the
// token's user SID.
#pragma once

#include <cstdint>

#include "platform/token.h"
#include "platform/wfp_classify.h"

namespace quill::drv {

struct ConnectionIdentity {
  std::uint32_t scope = 0;
  // The package SID (scope 3) or the one service SID (scope 2), pointing into
  // the token record; null for the other scopes.
  const std::uint8_t* identitySid = nullptr;
  std::uint32_t identitySidLength = 0;
};

// Scope 0 for no token, a missing or empty group list, an invalid package
// SID, or (without a package SID) a list with a count but no array or with a
// null or invalid SID anywhere; 3 with a valid package SID; 2 when the group
// and restricted lists hold exactly one distinct service SID (S-1-5-80 and
// five numbers); 1 otherwise.
ConnectionIdentity GetIdentityScope(const platform::TokenAccessInformation* token);

// The token of the classify's ALE_USER_ID field, or null.
const platform::TokenAccessInformation* ConnectionToken(const platform::WfpClassifyRequest& values);

// The first SID of the token's group list when it is valid (at most 68
// bytes), else null; its length in *length.
const std::uint8_t* TokenUserSid(const platform::TokenAccessInformation* token, std::uint32_t* length);

}  // namespace quill::drv
