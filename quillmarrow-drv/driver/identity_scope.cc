#include "driver/identity_scope.h"

#include "platform/sid.h"
#include "quilldrv/token_identity.h"

namespace quill::drv {

ConnectionIdentity GetIdentityScope(const platform::TokenAccessInformation* token) {
  const TokenIdentity identity = ResolveTokenIdentity(token);
  if (identity.sid == nullptr) return {identity.scope, nullptr, 0};
  return {identity.scope, identity.sid, static_cast<std::uint32_t>(platform::SidView(identity.sid).Length())};
}

const platform::TokenAccessInformation* ConnectionToken(const platform::WfpClassifyRequest& values) {
  const platform::WfpValue* value = platform::FindIncomingValue(values, platform::FWPM_CONDITION_ALE_USER_ID);
  return value != nullptr && value->type == platform::FwpDataType::TokenAccessInformation ? value->token : nullptr;
}

const std::uint8_t* TokenUserSid(const platform::TokenAccessInformation* token, std::uint32_t* length) {
  using platform::SidView;
  *length = 0;
  if (token == nullptr || token->sidHash == nullptr || token->sidHash->sidCount == 0 ||
      token->sidHash->sidAttr == nullptr) {
    return nullptr;
  }
  const std::uint8_t* sid = token->sidHash->sidAttr[0].sid;
  if (sid == nullptr || !SidView(sid).IsValid()) return nullptr;
  *length = static_cast<std::uint32_t>(SidView(sid).Length());
  return sid;
}

}  // namespace quill::drv
