#include "driver/identity_scope.h"

#include "platform/sid.h"
#include "quilldrv/wfp_contract.h"

namespace quill::drv {

namespace {

using platform::SidView;

// S-1-5-80 followed by five numbers; S-1-5-80-0 (all services) is not one.
bool IsServiceSid(SidView sid) {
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
bool ScanList(const platform::SidAndAttributesHash& list, ServiceSidScan& scan) {
  if (list.sidCount != 0 && list.sidAttr == nullptr) return false;
  for (std::uint32_t i = 0; i < list.sidCount; ++i) {
    const std::uint8_t* bytes = list.sidAttr[i].sid;
    if (bytes == nullptr || !SidView(bytes).IsValid()) return false;
    if (!IsServiceSid(SidView(bytes))) continue;
    if (scan.first == nullptr) {
      scan.first = bytes;
    } else if (!(SidView(bytes) == SidView(scan.first))) {
      scan.several = true;
    }
  }
  return true;
}

ConnectionIdentity Named(std::uint32_t scope, const std::uint8_t* sid) {
  return {scope, sid, static_cast<std::uint32_t>(SidView(sid).Length())};
}

}  // namespace

ConnectionIdentity GetIdentityScope(const platform::TokenAccessInformation* token) {
  if (token == nullptr || token->sidHash == nullptr || token->sidHash->sidCount == 0 ||
      token->sidHash->sidAttr == nullptr) {
    return {};
  }
  if (token->packageSid != nullptr) {
    if (!SidView(token->packageSid).IsValid()) return {};
    return Named(QUILL_SCOPE_PACKAGE, token->packageSid);
  }
  ServiceSidScan scan;
  if (!ScanList(*token->sidHash, scan)) return {};
  if (token->restrictedSidHash != nullptr && !ScanList(*token->restrictedSidHash, scan)) return {};
  if (scan.first == nullptr || scan.several) return {QUILL_SCOPE_PATH, nullptr, 0};
  return Named(QUILL_SCOPE_SERVICE, scan.first);
}

const platform::TokenAccessInformation* ConnectionToken(const platform::WfpClassifyRequest& values) {
  const platform::WfpValue* value = platform::FindIncomingValue(values, platform::FWPM_CONDITION_ALE_USER_ID);
  return value != nullptr && value->type == platform::FwpDataType::TokenAccessInformation ? value->token : nullptr;
}

const std::uint8_t* TokenUserSid(const platform::TokenAccessInformation* token, std::uint32_t* length) {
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
