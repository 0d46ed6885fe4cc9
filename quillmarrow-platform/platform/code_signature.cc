#include "platform/code_signature.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/bounded_read.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/machine_trust_store.h"
#include "platform/openssl_owners.h"
#include "platform/signed_data.h"
#include "platform/trust_store.h"
#include "platform/unique_fd.h"
#include "platform/verified_content_cache.h"
#include "platform/volumes.h"

namespace quill::platform {

namespace {

constexpr std::size_t kMaxSignatureBytes = 1 << 20;

// The file that is signed, open for reading. A folder, pipe or device is
// ERROR_ACCESS_DENIED, as reading it as a file is on the platform.
Win32Error OpenSubject(std::u16string_view path, UniqueFd* file) {
  if (Win32Error injected = InjectedFault(fault::kFileOpen, path)) return injected;
  std::string host;
  if (Win32Error error = VolumeTable::Current().Resolve(path, host)) return error;
  return OpenRegularHostFile(host, file);
}

// The bytes of `<path>.p7s`; TRUST_E_NOSIGNATURE when there is none.
HRESULT ReadSignature(std::u16string_view path, std::string* der) {
  const std::u16string signaturePath = std::u16string(path) + u".p7s";
  Win32Error error = InjectedFault(fault::kFileOpen, signaturePath);
  std::string host;
  if (error == ERROR_SUCCESS) error = VolumeTable::Current().Resolve(signaturePath, host);
  if (error == ERROR_SUCCESS) error = ReadHostFileUpTo(host, kMaxSignatureBytes, *der);
  if (error == ERROR_FILE_NOT_FOUND) return TRUST_E_NOSIGNATURE;
  return HresultFromWin32(error);
}

std::int64_t UnixTimeNow() { return FileTimeToUnixSeconds(ClockSource::Current().SystemTimeAsFileTime()); }

}  // namespace

HRESULT VerifyTrust(std::u16string_view path, RevocationCheck revocation) {
  UniqueFd file;
  if (Win32Error error = OpenSubject(path, &file)) return HresultFromWin32(error);
  std::string der;
  if (HRESULT hr = ReadSignature(path, &der); Failed(hr)) return hr;
  BioOwner content(BIO_new_fd(file.Get(), BIO_NOCLOSE));
  if (!content) return E_OUTOFMEMORY;
  VerifiedContentCache& verified = VerifiedContentCache::Process();
  const std::optional<FileIdentity> before = FileIdentityOf(file.Get());
  const bool known = before && verified.Contains(*before, der);
  const ContentCheck check = known ? ContentCheck::KnownToMatch : ContentCheck::Verify;
  bool matched = false;
  const std::shared_ptr<const TrustStore> store = MachineTrustStore::Process().Current();
  const HRESULT result = VerifyDetachedSignature(der, content.get(), *store, revocation, UnixTimeNow(), check, &matched);
  // Only bytes that stayed as they were while they were read.
  if (!known && matched && before && FileIdentityOf(file.Get()) == before) verified.Remember(*before, der);
  return result;
}

HRESULT QuerySigner(std::u16string_view path, SignerInfo* signer) {
  UniqueFd file;
  if (Win32Error error = OpenSubject(path, &file)) return HresultFromWin32(error);
  std::string der;
  if (HRESULT hr = ReadSignature(path, &der); Failed(hr)) return hr;
  return ReadFirstSigner(der, signer);
}

}  // namespace quill::platform
