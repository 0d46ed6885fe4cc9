// Security catalogs (CryptCATAdminAcquireContext(2),
// CryptCATAdminCalcHashFromFileHandle(2), CryptCATAdminEnumCatalogFromHash,
// CryptCATCatalogInfoFromContext, WinVerifyTrust with WTD_CHOICE_CATALOG) and
// the signer's display name (CertGetNameStringW with
// CERT_NAME_SIMPLE_DISPLAY_TYPE).
//
// Simulated: the machine's catalogs are the files *.cat in
// C:\Windows\System32\CatRoot, each UTF-8 text with one member tag (the
// upper-case hexadecimal hash of a listed file) a line, at most
// kMaxCatalogBytes; a catalog is signed like any file (its .p7s beside it,
// platform/code_signature.h). Hashes are SHA-256 with the "SHA256" context,
// SHA-1 with the default one. Stateless apart from the files; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_signature.h"
#include "platform/status.h"

namespace quill::platform {

inline constexpr std::size_t kMaxCatalogBytes = 4 * 1024 * 1024;

enum class CatalogHash { Sha1, Sha256 };

// CryptCATAdminCalcHashFromFileHandle(2): the file's hash. The file's error
// (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...) otherwise.
Win32Error CalcFileHash(std::u16string_view path, CatalogHash algorithm, std::vector<std::uint8_t>& hash);

// CryptCATAdminEnumCatalogFromHash walked to its end: the paths of the
// catalogs that list the member tag, in file-name order.
std::vector<std::u16string> EnumCatalogsFromHash(std::string_view memberTag);

// WinVerifyTrust of a catalog member: VerifyTrust of the catalog file
// (revocation none), then TRUST_E_NOSIGNATURE when the catalog does not list
// the tag.
HRESULT VerifyCatalogMember(std::u16string_view catalogPath, std::string_view memberTag);

// CERT_NAME_SIMPLE_DISPLAY_TYPE of a certificate subject in the form
// QuerySigner gives ("CN=Tallowmere Ltd, O=Tallowmere"): its first CN, else
// its first OU, else its first O, else empty.
std::u16string SimpleDisplayName(std::u16string_view subject);

}  // namespace quill::platform
