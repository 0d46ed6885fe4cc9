#include "common/token_identity_scope.h"

#include "platform/sid.h"

namespace quill {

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

// Adds the list's service SIDs to the scan; false when the list leaves the
// token unresolved.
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

}  // namespace

IdentityScope ResolveTokenIdentityScope(const platform::TokenAccessInformation* token,
                                             const std::uint8_t*& identitySid) {
  identitySid = nullptr;
  if (token == nullptr || token->sidHash == nullptr || token->sidHash->sidCount == 0 ||
      token->sidHash->sidAttr == nullptr) {
    return IdentityScope::Unresolved;
  }
  if (token->packageSid != nullptr) {
    if (!SidView(token->packageSid).IsValid()) return IdentityScope::Unresolved;
    identitySid = token->packageSid;
    return IdentityScope::Package;
  }
  ServiceSidScan scan;
  if (!ScanList(*token->sidHash, scan)) return IdentityScope::Unresolved;
  if (token->restrictedSidHash != nullptr && !ScanList(*token->restrictedSidHash, scan)) {
    return IdentityScope::Unresolved;
  }
  if (scan.first == nullptr || scan.several) return IdentityScope::Path;
  identitySid = scan.first;
  return IdentityScope::Service;
}

}  // namespace quill
