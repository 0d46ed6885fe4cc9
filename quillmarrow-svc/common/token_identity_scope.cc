#include "common/token_identity_scope.h"

#include "quilldrv/token_identity.h"

namespace quill {

static_assert(static_cast<std::uint32_t>(IdentityScope::Package) == QUILL_SCOPE_PACKAGE &&
              static_cast<std::uint32_t>(IdentityScope::Service) == QUILL_SCOPE_SERVICE &&
              static_cast<std::uint32_t>(IdentityScope::Path) == QUILL_SCOPE_PATH);

IdentityScope ResolveTokenIdentityScope(const platform::TokenAccessInformation* token,
                                        const std::uint8_t*& identitySid) {
  const drv::TokenIdentity identity = drv::ResolveTokenIdentity(token);
  identitySid = identity.sid;
  return static_cast<IdentityScope>(identity.scope);
}

}  // namespace quill
