#include "platform/signed_data.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/openssl_owners.h"
#include "platform/text.h"

namespace quill::platform {

namespace {

// Leaves the thread's OpenSSL error queue empty however a check ends, so
// that a refused signature leaves nothing behind for the next caller.
class ErrorQueueReset {
 public:
  ErrorQueueReset() = default;
  ~ErrorQueueReset() { ERR_clear_error(); }
  ErrorQueueReset(const ErrorQueueReset&) = delete;
  ErrorQueueReset& operator=(const ErrorQueueReset&) = delete;
};

// The signature as one DER CMS SignedData with nothing after it.
HRESULT ParseSignedData(std::string_view der, CmsOwner* cms) {
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return CRYPT_E_ASN1_BADTAG;
  const auto* next = reinterpret_cast<const unsigned char*>(der.data());
  CmsOwner parsed(d2i_CMS_ContentInfo(nullptr, &next, static_cast<long>(der.size())));
  if (!parsed || next != reinterpret_cast<const unsigned char*>(der.data() + der.size()) ||
      OBJ_obj2nid(CMS_get0_type(parsed.get())) != NID_pkcs7_signed) {
    return CRYPT_E_ASN1_BADTAG;
  }
  *cms = std::move(parsed);
  return S_OK;
}

// The certificate of the signer among those the signature carries; owned by
// `cms`. Null when it carries none that matches the signer's id.
X509* SignerCertificate(CMS_ContentInfo* cms, CMS_SignerInfo* signer) {
  CMS_set1_signers_certs(cms, nullptr, 0);
  X509* certificate = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
  return certificate;
}

std::vector<std::uint8_t> NameBytes(const X509_NAME* name) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_NAME(name, &der);
  if (length <= 0) return {};
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// The integer's two's-complement content bytes, least significant first, as
// CRYPT_INTEGER_BLOB holds them (a positive serial with its top bit set keeps
// its leading zero byte).
std::vector<std::uint8_t> SerialBytes(const ASN1_INTEGER* serial) {
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_INTEGER(serial, &der);
  if (length <= 0) return {};
  const unsigned char* content = der;
  long contentLength = 0;
  int tag = 0;
  int objectClass = 0;
  std::vector<std::uint8_t> bytes;
  if ((ASN1_get_object(&content, &contentLength, &tag, &objectClass, length) & 0x80) == 0) {
    bytes.assign(content, content + contentLength);
    std::reverse(bytes.begin(), bytes.end());
  }
  OPENSSL_free(der);
  return bytes;
}

// Attributes in encoded order, short names, ", " between them; control
// characters and the separators escaped, other text kept as UTF-8.
constexpr unsigned long kNameFormat = XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | XN_FLAG_DUMP_UNKNOWN_FIELDS |
                                      (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);

std::u16string NameText(const X509_NAME* name) {
  BioOwner bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kNameFormat) < 0) return {};
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  return Utf8ToUtf16(std::string_view(text, static_cast<std::size_t>(std::max(length, 0L))));
}

// CertGetNameStringW(CERT_NAME_ATTR_TYPE, "2.5.4.10"): the first
// organization attribute's text; empty when there is none.
std::u16string Organization(const X509_NAME* name) {
  const int index = X509_NAME_get_index_by_NID(name, NID_organizationName, -1);
  if (index < 0) return {};
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return {};
  std::u16string text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length)));
  OPENSSL_free(utf8);
  return text;
}

// The key identifier of the certificate's authority key identifier
// extension; empty without one.
std::vector<std::uint8_t> AuthorityKeyId(const X509* certificate) {
  const ASN1_OCTET_STRING* id = X509_get0_authority_key_id(const_cast<X509*>(certificate));
  if (id == nullptr) return {};
  const unsigned char* bytes = ASN1_STRING_get0_data(id);
  return std::vector<std::uint8_t>(bytes, bytes + ASN1_STRING_length(id));
}

}  // namespace

HRESULT VerifyDetachedSignature(std::string_view der, BIO* content, const TrustStore& store,
                                RevocationCheck revocation, std::int64_t unixTime, ContentCheck check,
                                bool* contentMatched) {
  if (contentMatched != nullptr) *contentMatched = false;
  ErrorQueueReset reset;
  CmsOwner cms;
  if (HRESULT hr = ParseSignedData(der, &cms); Failed(hr)) return hr;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  const int signerCount = sk_CMS_SignerInfo_num(signers);
  if (signerCount <= 0) return TRUST_E_NOSIGNATURE;
  if (signerCount > 1 || CMS_is_detached(cms.get()) != 1) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  X509* signerCertificate = SignerCertificate(cms.get(), sk_CMS_SignerInfo_value(signers, 0));
  if (signerCertificate == nullptr) return CERT_E_CHAINING;
  // The signer's chain is checked below against the trust store, with its
  // own time and revocation rules.
  if (check == ContentCheck::Verify &&
      CMS_verify(cms.get(), nullptr, nullptr, content, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return TRUST_E_BAD_DIGEST;
  }
  if (contentMatched != nullptr) *contentMatched = true;
  X509StackOwner carried(CMS_get1_certs(cms.get()));
  return store.VerifyChain(signerCertificate, carried.get(), revocation, unixTime);
}

HRESULT ReadFirstSigner(std::string_view der, SignerInfo* signer) {
  ErrorQueueReset reset;
  CmsOwner cms;
  if (HRESULT hr = ParseSignedData(der, &cms); Failed(hr)) return hr;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  if (sk_CMS_SignerInfo_num(signers) <= 0) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  const X509* certificate = SignerCertificate(cms.get(), sk_CMS_SignerInfo_value(signers, 0));
  if (certificate == nullptr) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  SignerInfo info;
  info.issuer = NameBytes(X509_get_issuer_name(certificate));
  info.serialNumber = SerialBytes(X509_get0_serialNumber(certificate));
  info.subject = NameText(X509_get_subject_name(certificate));
  info.issuerText = NameText(X509_get_issuer_name(certificate));
  info.organization = Organization(X509_get_subject_name(certificate));
  info.authorityKeyId = AuthorityKeyId(certificate);
  if (info.issuer.empty() || info.serialNumber.empty()) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  *signer = std::move(info);
  return S_OK;
}

}  // namespace quill::platform
