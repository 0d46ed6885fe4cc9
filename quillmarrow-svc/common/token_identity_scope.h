// Which identity scope a running process counts under, from its token.
#pragma once

#include <cstdint>

#include "common/identity_scope.h"
#include "platform/token.h"

namespace quill {

// Reads the token's access information record (may be null) and returns:
// - Package, with `identitySid` naming the package SID, when the token has a
//   valid one (nothing else is looked at);
// - Service, with `identitySid` naming the first occurrence, when the group
//   and restricted lists hold exactly one distinct service SID
//   (S-1-5-80 followed by five numbers);
// - Path when they hold none or several distinct ones;
// - Unresolved for a missing record or group list, an empty group list, an
//   invalid package SID, or, without a package SID, a list with a count but
//   no array or any null or invalid SID in the lists (invalid: a revision
//   other than 1 or more than 15 sub-authorities), wherever it stands.
// `identitySid` is set to null first and stays null unless the result is
// Package or Service; it points into the record's buffer and is valid as long
// as that buffer is.
IdentityScope ResolveTokenIdentityScope(const platform::TokenAccessInformation* token,
                                             const std::uint8_t*& identitySid);

}  // namespace quill
