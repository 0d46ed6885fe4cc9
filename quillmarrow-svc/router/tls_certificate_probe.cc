#include "router/tls_certificate_probe.h"

#include <stdexcept>
#include <vector>

#include "platform/certificate_context.h"
#include "platform/clock.h"
#include "platform/security_context.h"
#include "platform/text.h"
#include "router/key_fingerprint.h"
#include "router/router_json.h"

namespace quill {

namespace {

constexpr std::uint32_t kCredentialFlags = platform::SCH_CRED_MANUAL_CRED_VALIDATION |
                                           platform::SCH_CRED_NO_DEFAULT_CREDS |
                                           platform::SCH_CRED_CACHE_ONLY_URL_RETRIEVAL_ON_CREATE |
                                           platform::SCH_USE_STRONG_CRYPTO;
constexpr std::uint32_t kRequestFlags = platform::ISC_REQ_REPLAY_DETECT | platform::ISC_REQ_SEQUENCE_DETECT |
                                        platform::ISC_REQ_CONFIDENTIALITY | platform::ISC_REQ_USE_SUPPLIED_CREDS |
                                        platform::ISC_REQ_ALLOCATE_MEMORY | platform::ISC_REQ_STREAM |
                                        platform::ISC_REQ_MANUAL_CRED_VALIDATION;

void Handshake(RouterProbeConnection& connection, platform::CredentialsHandle& credentials,
               platform::SecurityContext& context) {
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> token;
  std::size_t extra = 0;
  platform::SecurityStatus status = context.InitializeStep(credentials, kRequestFlags, {}, &token, &extra);
  for (;;) {
    if (status == platform::SEC_I_INCOMPLETE_CREDENTIALS) RaiseProbeFailure("clientCertificateRequired");
    if (status != platform::SEC_E_OK && status != platform::SEC_I_CONTINUE_NEEDED &&
        status != platform::SEC_E_INCOMPLETE_MESSAGE) {
      RaiseProbeFailure("unsupportedOrIncompleteTls");
    }
    connection.SendAll(token.data(), token.size());
    if (status == platform::SEC_E_OK) return;
    if (status == platform::SEC_E_INCOMPLETE_MESSAGE) {
      connection.ReceiveMore(input);
    } else if (extra != 0) {
      if (extra > input.size()) RaiseProbeFailure("invalidTlsRecord");
      input.erase(input.begin(), input.end() - static_cast<std::ptrdiff_t>(extra));
    } else {
      input.clear();
      connection.ReceiveMore(input);
    }
    connection.CheckDeadline();
    status = context.InitializeStep(credentials, kRequestFlags, input, &token, &extra);
  }
}

std::string CertificateText(const platform::CertificateContext& certificate) {
  const std::int64_t now = platform::ClockSource::Current().SystemTimeAsFileTime();
  platform::JsonObject text;
  SetJsonString(text, u"certificateFingerprint", KeyFingerprint(certificate.Encoded()));
  SetJsonString(text, u"trust", "notAssessed");
  SetJsonBool(text, u"timeValid", certificate.VerifyTimeValidity(now) == 0);
  return platform::Utf16ToUtf8(text.Stringify());
}

}  // namespace

void ProbeTlsCertificate(RouterProbeConnection& connection, RouterObservation& observation) {
  platform::CredentialsHandle credentials;
  if (platform::AcquireCredentialsHandleW(platform::kUnifiedSecurityProvider, platform::SECPKG_CRED_OUTBOUND,
                                          {platform::SCH_CREDENTIALS_VERSION, kCredentialFlags},
                                          &credentials) != platform::SEC_E_OK) {
    RaiseProbeFailure("tlsUnavailable");
  }
  platform::SecurityContext context;
  Handshake(connection, credentials, context);
  std::vector<std::uint8_t> der;
  if (!context.RemoteCertificate(&der)) RaiseProbeFailure("missingTlsCertificate");
  const std::optional<platform::CertificateContext> certificate = platform::CertificateContext::FromDer(der);
  if (!certificate) RaiseProbeFailure("missingTlsCertificate");
  std::vector<std::uint8_t> keyInfo;
  if (!certificate->EncodePublicKeyInfo(&keyInfo) || keyInfo.size() > kRouterProbeInputLimit) RaiseProbeFailure("invalidTlsKey");
  observation.keyType = "spki";
  observation.fingerprint = KeyFingerprint(keyInfo);
  observation.certificate = CertificateText(*certificate);
  observation.outcome = "verified";
}

}  // namespace quill
