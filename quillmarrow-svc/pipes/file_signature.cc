#include "pipes/file_signature.h"

#include "platform/code_signature.h"

namespace quill {
namespace {

bool MeansUnsigned(platform::HRESULT result) {
  return result == platform::TRUST_E_NOSIGNATURE || result == platform::TRUST_E_PROVIDER_UNKNOWN ||
         result == platform::TRUST_E_SUBJECT_FORM_UNKNOWN;
}

// The platform gives these only for a chain without any other fault.
bool MeansRevocationUnchecked(platform::HRESULT result) {
  return result == platform::CRYPT_E_NO_REVOCATION_CHECK || result == platform::CRYPT_E_REVOCATION_OFFLINE;
}

FileSignature Invalid(platform::HRESULT result) {
  FileSignature signature;
  signature.status = FileSignatureStatus::Invalid;
  signature.hresult = result;
  return signature;
}

}  // namespace

FileSignature VerifyFileSignature(std::u16string_view path) {
  const platform::HRESULT trust = platform::VerifyTrust(path, platform::RevocationCheck::WholeChain);
  if (MeansUnsigned(trust)) {
    FileSignature signature;
    signature.hresult = trust;
    return signature;
  }
  const bool revocationUnchecked = MeansRevocationUnchecked(trust);
  if (trust != platform::S_OK && !revocationUnchecked) {
    return Invalid(trust);
  }
  platform::SignerInfo signer;
  if (platform::QuerySigner(path, &signer) != platform::S_OK || signer.issuer.empty() ||
      signer.serialNumber.empty()) {
    return Invalid(platform::TRUST_E_SUBJECT_FORM_UNKNOWN);
  }
  FileSignature signature;
  signature.status = FileSignatureStatus::Valid;
  if (revocationUnchecked) signature.revocationUnchecked = trust;
  signature.issuer = std::move(signer.issuer);
  signature.serialNumber = std::move(signer.serialNumber);
  return signature;
}

}  // namespace quill
