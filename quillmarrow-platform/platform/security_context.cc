#include "platform/security_context.h"

#include <openssl/ssl.h>

#include "platform/openssl_owners.h"

namespace quill::platform {

namespace {

constexpr std::size_t kRecordHeader = 5;
// The largest TLS record: 2^14 plaintext plus the most expansion allowed.
constexpr std::size_t kMaxRecordBody = 16384 + 2048;
constexpr long kMaxMessageBytes = 1024 * 1024;

using SslCtxOwner = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX_free>>;
using SslOwner = std::unique_ptr<SSL, OpenSslFree<SSL_free>>;

int CertificateRequestIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// A server that asks for a client certificate: the handshake stops here.
int OnCertificateRequest(SSL* ssl, X509**, EVP_PKEY**) {
  *static_cast<bool*>(SSL_get_ex_data(ssl, CertificateRequestIndex())) = true;
  return -1;
}

}  // namespace

struct CredentialsHandle::State {
  SslCtxOwner context;
};

CredentialsHandle::CredentialsHandle() = default;
CredentialsHandle::~CredentialsHandle() = default;
CredentialsHandle::CredentialsHandle(CredentialsHandle&&) noexcept = default;
CredentialsHandle& CredentialsHandle::operator=(CredentialsHandle&&) noexcept = default;
bool CredentialsHandle::Valid() const { return state_ != nullptr; }

SecurityStatus AcquireCredentialsHandleW(std::u16string_view package, std::uint32_t credentialUse,
                                         const SchannelCredentials& credentials, CredentialsHandle* handle) {
  if (package != kUnifiedSecurityProvider) return SEC_E_SECPKG_NOT_FOUND;
  if (credentialUse != SECPKG_CRED_OUTBOUND || credentials.version != SCH_CREDENTIALS_VERSION) {
    return SEC_E_UNSUPPORTED_FUNCTION;
  }
  SslCtxOwner context(SSL_CTX_new(TLS_client_method()));
  if (!context) return SEC_E_INTERNAL_ERROR;
  if ((credentials.flags & SCH_USE_STRONG_CRYPTO) != 0) SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_max_cert_list(context.get(), kMaxMessageBytes);
  SSL_CTX_set_client_cert_cb(context.get(), OnCertificateRequest);
  handle->state_ = std::make_unique<CredentialsHandle::State>();
  handle->state_->context = std::move(context);
  return SEC_E_OK;
}

struct SecurityContext::State {
  SslOwner ssl;
  BIO* input = nullptr;   // owned by ssl
  BIO* output = nullptr;  // owned by ssl
  bool certificateRequested = false;
  bool done = false;
};

SecurityContext::SecurityContext() = default;
SecurityContext::~SecurityContext() = default;
SecurityContext::SecurityContext(SecurityContext&&) noexcept = default;
SecurityContext& SecurityContext::operator=(SecurityContext&&) noexcept = default;

namespace {

bool Start(SSL_CTX* context, SecurityContext::State& state) {
  state.ssl.reset(SSL_new(context));
  if (!state.ssl) return false;
  state.input = BIO_new(BIO_s_mem());
  state.output = BIO_new(BIO_s_mem());
  if (state.input == nullptr || state.output == nullptr) {
    BIO_free(state.input);
    BIO_free(state.output);
    return false;
  }
  SSL_set_bio(state.ssl.get(), state.input, state.output);
  SSL_set_ex_data(state.ssl.get(), CertificateRequestIndex(), &state.certificateRequested);
  SSL_set_connect_state(state.ssl.get());
  return true;
}

void DrainOutput(BIO* output, std::vector<std::uint8_t>* token) {
  const std::size_t pending = BIO_ctrl_pending(output);
  const std::size_t at = token->size();
  token->resize(at + pending);
  if (pending != 0) BIO_read(output, token->data() + at, static_cast<int>(pending));
}

// The length of the whole record at the start of `bytes`: 0 when it is not
// all there, SIZE_MAX for a record longer than any TLS record.
std::size_t WholeRecord(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kRecordHeader) return 0;
  const std::size_t body = (std::size_t{bytes[3]} << 8) | bytes[4];
  if (body > kMaxRecordBody) return SIZE_MAX;
  return bytes.size() < kRecordHeader + body ? 0 : kRecordHeader + body;
}

}  // namespace

SecurityStatus SecurityContext::InitializeStep(CredentialsHandle& credentials, std::uint32_t,
                                               std::span<const std::uint8_t> input, std::vector<std::uint8_t>* output,
                                               std::size_t* extraBytes) {
  output->clear();
  *extraBytes = 0;
  if (!credentials.Valid()) return SEC_E_INVALID_HANDLE;
  if (!state_) {
    state_ = std::make_unique<State>();
    if (!Start(credentials.state_->context.get(), *state_)) return SEC_E_INTERNAL_ERROR;
  }
  State& state = *state_;
  if (state.done) return SEC_E_OK;
  std::size_t taken = 0;
  for (;;) {
    const int result = SSL_do_handshake(state.ssl.get());
    DrainOutput(state.output, output);
    if (state.certificateRequested) return SEC_I_INCOMPLETE_CREDENTIALS;
    if (result == 1) {
      state.done = true;
      *extraBytes = input.size() - taken;
      return SEC_E_OK;
    }
    if (SSL_get_error(state.ssl.get(), result) != SSL_ERROR_WANT_READ) return SEC_E_ILLEGAL_MESSAGE;
    const std::span<const std::uint8_t> rest = input.subspan(taken);
    const std::size_t record = WholeRecord(rest);
    if (record == SIZE_MAX) return SEC_E_ILLEGAL_MESSAGE;
    if (record == 0) {
      if (taken == 0 && !rest.empty() && output->empty()) return SEC_E_INCOMPLETE_MESSAGE;
      *extraBytes = rest.size();
      return SEC_I_CONTINUE_NEEDED;
    }
    if (BIO_write(state.input, rest.data(), static_cast<int>(record)) != static_cast<int>(record)) {
      return SEC_E_INTERNAL_ERROR;
    }
    taken += record;
  }
}

bool SecurityContext::RemoteCertificate(std::vector<std::uint8_t>* der) const {
  if (!state_ || !state_->done) return false;
  X509Owner certificate(SSL_get1_peer_certificate(state_->ssl.get()));
  if (!certificate) return false;
  const int length = i2d_X509(certificate.get(), nullptr);
  if (length <= 0) return false;
  der->resize(static_cast<std::size_t>(length));
  unsigned char* out = der->data();
  return i2d_X509(certificate.get(), &out) == length;
}

}  // namespace quill::platform
