// For the platform's own use: owners of libcrypto objects, so that every
// object is freed once on every path.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace quill::platform {

template <auto Free>
struct OpenSslFree {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using BioOwner = std::unique_ptr<BIO, OpenSslFree<BIO_free_all>>;
using CmsOwner = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo_free>>;
using X509Owner = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using X509CrlOwner = std::unique_ptr<X509_CRL, OpenSslFree<X509_CRL_free>>;
using X509StoreOwner = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE_free>>;
using X509StoreCtxOwner = std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX_free>>;

inline void FreeCertificateStack(STACK_OF(X509) * certificates) {
  sk_X509_pop_free(certificates, X509_free);
}
using X509StackOwner = std::unique_ptr<STACK_OF(X509), OpenSslFree<FreeCertificateStack>>;

}  // namespace quill::platform
