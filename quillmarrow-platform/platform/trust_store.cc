#include "platform/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "platform/bounded_read.h"

namespace quill::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxStoreFileBytes = 1 << 20;

struct ChainFault {
  int verifyError;
  HRESULT code;
};

// What a failed chain reports. Errors not listed mean no usable chain.
constexpr ChainFault kChainFaults[] = {
    {X509_V_ERR_CERT_HAS_EXPIRED, CERT_E_EXPIRED},
    {X509_V_ERR_CERT_NOT_YET_VALID, CERT_E_EXPIRED},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, CERT_E_EXPIRED},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, CERT_E_EXPIRED},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, CERT_E_UNTRUSTEDROOT},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, CERT_E_UNTRUSTEDROOT},
    {X509_V_ERR_CERT_UNTRUSTED, CERT_E_UNTRUSTEDROOT},
    {X509_V_ERR_CERT_REJECTED, CERT_E_UNTRUSTEDROOT},
    {X509_V_ERR_CERT_REVOKED, CERT_E_REVOKED},
    {X509_V_ERR_CRL_HAS_EXPIRED, CRYPT_E_REVOCATION_OFFLINE},
    {X509_V_ERR_CRL_NOT_YET_VALID, CRYPT_E_REVOCATION_OFFLINE},
    {X509_V_ERR_UNABLE_TO_GET_CRL, CRYPT_E_NO_REVOCATION_CHECK},
    {X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER, CRYPT_E_NO_REVOCATION_CHECK},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE, CRYPT_E_NO_REVOCATION_CHECK},
    {X509_V_ERR_CRL_SIGNATURE_FAILURE, CRYPT_E_NO_REVOCATION_CHECK},
    {X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD, CRYPT_E_NO_REVOCATION_CHECK},
    {X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD, CRYPT_E_NO_REVOCATION_CHECK},
    {X509_V_ERR_KEYUSAGE_NO_CRL_SIGN, CRYPT_E_NO_REVOCATION_CHECK},
    {X509_V_ERR_DIFFERENT_CRL_SCOPE, CRYPT_E_NO_REVOCATION_CHECK},
    {X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION, CRYPT_E_NO_REVOCATION_CHECK},
    {X509_V_ERR_CRL_PATH_VALIDATION_ERROR, CRYPT_E_NO_REVOCATION_CHECK},
};

HRESULT ChainFaultCode(int verifyError) {
  const auto* fault = std::find_if(std::begin(kChainFaults), std::end(kChainFaults),
                                   [&](const ChainFault& f) { return f.verifyError == verifyError; });
  return fault == std::end(kChainFaults) ? CERT_E_CHAINING : fault->code;
}

// Revocation data that is missing or out of date says nothing against the
// chain: the check goes on past it, so that any other fault (an expired or
// untrusted certificate, one that the data at hand lists as revoked) is what
// the chain reports. The first such gap is kept for a chain without faults.
struct RevocationGap {
  int first = X509_V_OK;
};

bool IsRevocationGap(int verifyError) {
  const HRESULT code = ChainFaultCode(verifyError);
  return code == CRYPT_E_NO_REVOCATION_CHECK || code == CRYPT_E_REVOCATION_OFFLINE;
}

int ContinuePastRevocationGaps(int ok, X509_STORE_CTX* context) {
  if (ok == 1) return 1;
  const int error = X509_STORE_CTX_get_error(context);
  if (!IsRevocationGap(error)) return 0;
  auto* gap = static_cast<RevocationGap*>(X509_STORE_CTX_get_app_data(context));
  if (gap->first == X509_V_OK) gap->first = error;
  return 1;
}

struct X509InfoStackFree {
  void operator()(STACK_OF(X509_INFO) * infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};
using X509InfoStackOwner = std::unique_ptr<STACK_OF(X509_INFO), X509InfoStackFree>;

// Every object of a PEM text, or null when any part of it does not parse.
X509InfoStackOwner ReadPemObjects(const std::string& pem) {
  BioOwner bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  X509InfoStackOwner infos(PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return infos;
}

// The contents of the store files of one sub-folder, in name order.
std::vector<std::string> ReadPemFiles(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".pem") names.push_back(it->path());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> contents;
  for (const fs::path& name : names) {
    std::string pem;
    if (ReadHostFileUpTo(name.string(), kMaxStoreFileBytes, pem) == ERROR_SUCCESS) {
      contents.push_back(std::move(pem));
    }
  }
  return contents;
}

}  // namespace

TrustStore::TrustStore() : store_(X509_STORE_new()) {
  if (!store_) throw std::bad_alloc();
}

TrustStore TrustStore::Load(const std::string& folder) {
  TrustStore store;
  for (const std::string& pem : ReadPemFiles(fs::path(folder) / "roots")) store.AddRoots(pem);
  for (const std::string& pem : ReadPemFiles(fs::path(folder) / "crl")) store.AddRevocationLists(pem);
  return store;
}

TrustStore TrustStore::Empty() { return TrustStore(); }

void TrustStore::AddRoots(const std::string& pem) {
  X509InfoStackOwner infos = ReadPemObjects(pem);
  if (!infos) return;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    if (X509* certificate = sk_X509_INFO_value(infos.get(), i)->x509) X509_STORE_add_cert(store_.get(), certificate);
  }
  ERR_clear_error();  // a root listed twice is no fault
}

void TrustStore::AddRevocationLists(const std::string& pem) {
  X509InfoStackOwner infos = ReadPemObjects(pem);
  if (!infos) return;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    if (X509_CRL* crl = sk_X509_INFO_value(infos.get(), i)->crl) X509_STORE_add_crl(store_.get(), crl);
  }
  ERR_clear_error();
}

HRESULT TrustStore::VerifyChain(X509* leaf, STACK_OF(X509) * untrusted, RevocationCheck revocation,
                                std::int64_t unixTime) const {
  X509StoreCtxOwner context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store_.get(), leaf, untrusted) != 1) {
    ERR_clear_error();
    return E_OUTOFMEMORY;
  }
  X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(unixTime));
  RevocationGap gap;
  if (revocation != RevocationCheck::None) {
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    X509_STORE_CTX_set_app_data(context.get(), &gap);
    X509_STORE_CTX_set_verify_cb(context.get(), ContinuePastRevocationGaps);
  }
  const bool trusted = X509_verify_cert(context.get()) == 1;
  const int verifyError = X509_STORE_CTX_get_error(context.get());
  ERR_clear_error();
  if (!trusted) return ChainFaultCode(verifyError);
  return gap.first == X509_V_OK ? S_OK : ChainFaultCode(gap.first);
}

}  // namespace quill::platform
