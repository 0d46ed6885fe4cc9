// Code signatures: WinVerifyTrust (generic verify, one file, no UI) and the
// first signer of a file's signature (CryptQueryObject + CryptMsgGetParam).
//
// The signature of a file `<file>` is the detached DER CMS SignedData beside
// it, `<file>.p7s`, signed over the file's bytes
// (`openssl cms -sign -binary -outform DER`). Paths are Windows paths mapped
// through the volume table (platform/volumes.h). A .p7s above 1 MiB is not
// read: HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
//
// The trust store is the machine folder $QUILL_ROOT/trust (none without
// QUILL_ROOT: every chain then fails):
//   trust/roots/*.pem  every certificate in these files is a trusted root;
//   trust/crl/*.pem    every CRL in these files is revocation data.
// Other names are ignored, and so is a file above 1 MiB or one that does not
// parse whole (a broken root trusts nothing; a broken CRL gives no
// revocation data). The store is read on every call. Revocation data comes
// only from the store, never from the signature.
//
// Certificate and CRL times are checked against the platform clock
// (platform/clock.h). Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

enum class RevocationCheck : std::uint32_t {
  None = 0,        // WTD_REVOKE_NONE
  WholeChain = 1,  // WTD_REVOKE_WHOLECHAIN
};

// S_OK when the file matches its signature, the signature has exactly one
// signer, and the signer's certificate chains (through the certificates the
// signature carries) to a trusted root at the platform clock's time.
// Otherwise the first failure, checked in this order:
//   HRESULT_FROM_WIN32 of the file's error (ERROR_FILE_NOT_FOUND, ...);
//   TRUST_E_NOSIGNATURE          no <file>.p7s;
//   HRESULT_FROM_WIN32 of the .p7s's error (ERROR_INVALID_DATA above 1 MiB);
//   CRYPT_E_ASN1_BADTAG          the .p7s is not one DER CMS SignedData;
//   TRUST_E_NOSIGNATURE          a signature without signers;
//   TRUST_E_SUBJECT_FORM_UNKNOWN more than one signer, or the content is
//                                carried inside the signature;
//   CERT_E_CHAINING              the signature lacks the signer's certificate;
//   TRUST_E_BAD_DIGEST           the file's bytes do not match the signature;
// then the chain's first fault:
//   CERT_E_EXPIRED               a certificate is outside its validity period;
//   CERT_E_UNTRUSTEDROOT         the chain ends in a root the store lacks;
//   CERT_E_CHAINING              no issuer for a certificate of the chain (or
//                                any other fault of the chain);
//   CERT_E_REVOKED               (WholeChain) a certificate is revoked: a CRL
//                                of the store lists it, also one that is out
//                                of date;
//   CRYPT_E_NO_REVOCATION_CHECK  (WholeChain) an issuer of the chain has no
//                                usable CRL in the store;
//   CRYPT_E_REVOCATION_OFFLINE   (WholeChain) its CRL is past its next update
//                                (or before its last update).
// The last two mean only that revocation could not be checked: they come
// for a chain that is otherwise sound, never in place of another fault.
HRESULT VerifyTrust(std::u16string_view path, RevocationCheck revocation);

// The first signer of the file's signature, as CMSG_SIGNER_INFO and its
// certificate give it.
struct SignerInfo {
  std::vector<std::uint8_t> issuer;        // the DER-encoded issuer Name
  std::vector<std::uint8_t> serialNumber;  // the serial's bytes, least significant first (CRYPT_INTEGER_BLOB order)
  std::u16string subject;                  // the signer certificate's subject, e.g. "CN=Tallowmere Ltd, O=Tallowmere"
  std::u16string issuerText;               // the issuer in the same form
  // CertGetNameStringW(CERT_NAME_ATTR_TYPE, "2.5.4.10"): the subject's first
  // organization; empty when it names none.
  std::u16string organization;
  // The keyIdentifier of the certificate's authority key identifier
  // extension (the issuing CA's key); empty without one.
  std::vector<std::uint8_t> authorityKeyId;
};

// S_OK with `*signer` filled, or: HRESULT_FROM_WIN32 of the file's or the
// .p7s's error; TRUST_E_NOSIGNATURE (no .p7s); CRYPT_E_ASN1_BADTAG (not CMS
// SignedData); TRUST_E_SUBJECT_FORM_UNKNOWN (no signer, or the first signer's
// certificate is not in the signature). Checks no trust: a signature that
// VerifyTrust refuses may still have a signer. Names print their attributes
// in encoded order, short names, ", " between them. `*signer` is replaced
// only on success.
HRESULT QuerySigner(std::u16string_view path, SignerInfo* signer);

}  // namespace quill::platform
