// For the platform's own use: the trusted roots and revocation lists that
// code signatures chain to (layout in platform/code_signature.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/code_signature.h"
#include "platform/openssl_owners.h"
#include "platform/status.h"

namespace quill::platform {

class TrustStore {
 public:
  // The store of `folder` (roots/*.pem, crl/*.pem); empty when it is missing.
  static TrustStore Load(const std::string& folder);
  // A store that trusts nothing. The machine's store, $QUILL_ROOT/trust, is
  // platform/machine_trust_store.h's.
  static TrustStore Empty();

  // S_OK when `leaf` chains through `untrusted` (may be null) to a root of the
  // store at `unixTime`; with WholeChain every certificate of the chain must
  // also be covered by its issuer's CRL. Otherwise the code of the first
  // fault (see VerifyTrust), a missing or out-of-date CRL only when the chain
  // has no other. The arguments are only read.
  HRESULT VerifyChain(X509* leaf, STACK_OF(X509) * untrusted, RevocationCheck revocation,
                      std::int64_t unixTime) const;

 private:
  TrustStore();
  void AddRoots(const std::string& pem);
  void AddRevocationLists(const std::string& pem);

  X509StoreOwner store_;
};

}  // namespace quill::platform
