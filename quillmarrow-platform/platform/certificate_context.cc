#include "platform/certificate_context.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "platform/clock.h"
#include "platform/openssl_owners.h"

namespace quill::platform {

struct CertificateContext::State {
  X509Owner certificate;
  std::vector<std::uint8_t> encoded;
};

CertificateContext::CertificateContext(std::unique_ptr<State> state) : state_(std::move(state)) {}
CertificateContext::~CertificateContext() = default;
CertificateContext::CertificateContext(CertificateContext&&) noexcept = default;
CertificateContext& CertificateContext::operator=(CertificateContext&&) noexcept = default;

std::optional<CertificateContext> CertificateContext::FromDer(std::span<const std::uint8_t> der) {
  const unsigned char* cursor = der.data();
  X509Owner certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!certificate || cursor != der.data() + der.size()) return std::nullopt;
  auto state = std::make_unique<State>();
  state->certificate = std::move(certificate);
  state->encoded.assign(der.begin(), der.end());
  return CertificateContext(std::move(state));
}

const std::vector<std::uint8_t>& CertificateContext::Encoded() const { return state_->encoded; }

bool CertificateContext::EncodePublicKeyInfo(std::vector<std::uint8_t>* der) const {
  X509_PUBKEY* key = X509_get_X509_PUBKEY(state_->certificate.get());
  if (key == nullptr) return false;
  const int length = i2d_X509_PUBKEY(key, nullptr);
  if (length <= 0) return false;
  der->resize(static_cast<std::size_t>(length));
  unsigned char* out = der->data();
  return i2d_X509_PUBKEY(key, &out) == length;
}

int CertificateContext::VerifyTimeValidity(std::int64_t fileTime) const {
  const time_t now = static_cast<time_t>(FileTimeToUnixSeconds(fileTime));
  time_t at = now;
  // X509_cmp_time answers 0 for a time it cannot read: outside the period.
  const int start = X509_cmp_time(X509_get0_notBefore(state_->certificate.get()), &at);
  if (start >= 0) return start == 0 ? 1 : -1;
  const int end = X509_cmp_time(X509_get0_notAfter(state_->certificate.get()), &at);
  return end > 0 ? 0 : 1;
}

}  // namespace quill::platform
