// A file's .p7s is outside bytes. No bytes may crash the checks, every
// refusal is one of the codes the facility names, and with a trust store
// that holds no root nothing is ever trusted.
#include <openssl/bio.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "fuzz_check.h"
#include "platform/code_signature.h"
#include "platform/openssl_owners.h"
#include "platform/signed_data.h"
#include "platform/status.h"
#include "platform/trust_store.h"

namespace {

namespace platform = quill::platform;
using quill::fuzz::Check;

// The bytes the seed signature of the corpus was made over.
constexpr std::string_view kContent = "MZ fuzz seed\n";

constexpr platform::HRESULT kRefusals[] = {
    platform::TRUST_E_NOSIGNATURE,        platform::CRYPT_E_ASN1_BADTAG,       platform::TRUST_E_SUBJECT_FORM_UNKNOWN,
    platform::CERT_E_CHAINING,            platform::TRUST_E_BAD_DIGEST,        platform::CERT_E_EXPIRED,
    platform::CERT_E_UNTRUSTEDROOT,       platform::CERT_E_REVOKED,            platform::CRYPT_E_NO_REVOCATION_CHECK,
    platform::CRYPT_E_REVOCATION_OFFLINE,
};

bool IsRefusal(platform::HRESULT hr) {
  return std::find(std::begin(kRefusals), std::end(kRefusals), hr) != std::end(kRefusals);
}

// The content read from a file, as VerifyTrust reads one.
platform::BioOwner ContentFromFile() {
  static std::FILE* const file = [] {
    std::FILE* temporary = std::tmpfile();
    Check(temporary != nullptr && std::fwrite(kContent.data(), 1, kContent.size(), temporary) == kContent.size() &&
          std::fflush(temporary) == 0);
    return temporary;
  }();
  Check(std::fseek(file, 0, SEEK_SET) == 0);
  platform::BioOwner content(BIO_new_fp(file, BIO_NOCLOSE));
  Check(content != nullptr);
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const platform::TrustStore noRoots = platform::TrustStore::Load("/nonexistent-trust-store");
  const std::string_view der(reinterpret_cast<const char*>(data), size);

  platform::SignerInfo signer;
  const platform::HRESULT query = platform::ReadFirstSigner(der, &signer);
  Check(query == platform::S_OK || IsRefusal(query));
  if (query == platform::S_OK) Check(!signer.issuer.empty() && !signer.serialNumber.empty());

  for (auto revocation : {platform::RevocationCheck::None, platform::RevocationCheck::WholeChain}) {
    platform::BioOwner content = ContentFromFile();
    const platform::HRESULT verdict =
        platform::VerifyDetachedSignature(der, content.get(), noRoots, revocation, 1767225600);
    Check(IsRefusal(verdict));
  }
  return 0;
}
