// For the platform's own use: the checks of one detached CMS signature in
// memory, apart from where its bytes come from (platform/code_signature.h
// reads the files; the fuzz target feeds bytes).
#pragma once

#include <openssl/bio.h>

#include <cstdint>
#include <string_view>

#include "platform/code_signature.h"
#include "platform/status.h"
#include "platform/trust_store.h"

namespace quill::platform {

enum class ContentCheck {
  Verify,         // the content is read and must match the signature
  KnownToMatch,   // it matched this very signature before: not read again
};

// VerifyTrust of the signature `der` over the bytes `content` yields, from
// parsing on (CRYPT_E_ASN1_BADTAG onwards). Reads `content` to its end
// unless `check` says it is known to match. `content` must not be a memory
// BIO: OpenSSL 3.0's CMS_verify leaks the copy it makes of one when the
// digest cannot be set up. `*contentMatched` (when given) is set once the
// content was found to match (also when the chain then fails).
HRESULT VerifyDetachedSignature(std::string_view der, BIO* content, const TrustStore& store,
                                RevocationCheck revocation, std::int64_t unixTime,
                                ContentCheck check = ContentCheck::Verify, bool* contentMatched = nullptr);

// QuerySigner of the signature `der`, from parsing on.
HRESULT ReadFirstSigner(std::string_view der, SignerInfo* signer);

}  // namespace quill::platform
