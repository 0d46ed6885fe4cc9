// A certificate as the platform's CERT_CONTEXT holds it, with what the
// router's TLS probe asks of it: the encoded certificate, the DER of its
// subject public key information (CryptEncodeObjectEx with
// X509_PUBLIC_KEY_INFO) and CertVerifyTimeValidity. Real (libcrypto).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quill::platform {

class CertificateContext {
 public:
  // CertCreateCertificateContext(X509_ASN_ENCODING): nothing for bytes
  // that are not one DER certificate.
  static std::optional<CertificateContext> FromDer(std::span<const std::uint8_t> der);

  ~CertificateContext();  // CertFreeCertificateContext
  CertificateContext(CertificateContext&&) noexcept;
  CertificateContext& operator=(CertificateContext&&) noexcept;

  // pbCertEncoded.
  const std::vector<std::uint8_t>& Encoded() const;
  // False when the key information cannot be encoded.
  bool EncodePublicKeyInfo(std::vector<std::uint8_t>* der) const;
  // CertVerifyTimeValidity at a FILETIME: -1 before the validity period,
  // 1 after it, 0 within.
  int VerifyTimeValidity(std::int64_t fileTime) const;

  struct State;

 private:
  explicit CertificateContext(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quill::platform
