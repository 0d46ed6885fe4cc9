#include "appinfo/signature_verification.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "common/text_conversion.h"
#include "platform/code_signature.h"
#include "platform/security_catalogs.h"
#include "platform/status.h"
#include "platform/system_components.h"

namespace quill {
namespace {

constexpr std::uint32_t kUnavailableCodes[] = {
    0x800B0001, 0x800B0002, 0x800B0003, 0x80070002, 0x80070003, 0x80070005, 0x80070020, 0x80070021,
};

constexpr const char* kRequiredCatalogFunctions[] = {
    "CryptCATAdminAcquireContext",      "CryptCATAdminCalcHashFromFileHandle", "CryptCATAdminEnumCatalogFromHash",
    "CryptCATCatalogInfoFromContext",   "CryptCATAdminReleaseCatalogContext",  "CryptCATAdminReleaseContext",
};

SignatureCheck CatalogUnavailable() { return {"unavailable", "", "Catalog signature verification is unavailable."}; }

// The signer as Windows shows it; empty when the helpers are missing or the
// signature names none.
std::string SignerDisplayName(std::u16string_view signedPath) {
  platform::SystemLibrary wintrust;
  if (platform::SystemLibrary::Load(u"wintrust.dll", wintrust) != platform::ERROR_SUCCESS ||
      !wintrust.HasFunction("WTHelperProvDataFromStateData") ||
      !wintrust.HasFunction("WTHelperGetProvSignerFromChain")) {
    return {};
  }
  platform::SignerInfo signer;
  if (platform::QuerySigner(signedPath, &signer) != platform::S_OK) return {};
  return WideToUtf8(platform::SimpleDisplayName(signer.subject));
}

std::string MemberTag(const std::vector<std::uint8_t>& hash) {
  std::string tag;
  for (std::uint8_t byte : hash) tag += fmt::format("{:02X}", byte);
  return tag;
}

}  // namespace

namespace appinfo {

std::string FailureSignatureStatus(std::uint32_t code) {
  return std::find(std::begin(kUnavailableCodes), std::end(kUnavailableCodes), code) != std::end(kUnavailableCodes)
             ? "unavailable"
             : "invalid";
}

SignatureCheck VerifyFileSignature(std::u16string_view path) {
  if (path.empty()) return {"unavailable", "", ""};
  const auto result = static_cast<std::uint32_t>(platform::VerifyTrust(path, platform::RevocationCheck::None));
  if (result == 0) return {"valid", SignerDisplayName(path), ""};
  if (result == static_cast<std::uint32_t>(platform::TRUST_E_NOSIGNATURE)) {
    if (std::optional<SignatureCheck> catalog = VerifyCatalogSignature(path)) return std::move(*catalog);
    return {"unsigned", "", "No embedded or catalog Authenticode signature."};
  }
  return {FailureSignatureStatus(result), "", fmt::format("Signature verification failed: 0x{:08X}", result)};
}

std::optional<SignatureCheck> VerifyCatalogSignature(std::u16string_view path) {
  platform::SystemLibrary wintrust;
  if (platform::SystemLibrary::Load(u"wintrust.dll", wintrust) != platform::ERROR_SUCCESS) return CatalogUnavailable();
  for (const char* function : kRequiredCatalogFunctions) {
    if (!wintrust.HasFunction(function)) return CatalogUnavailable();
  }
  const bool sha256 =
      wintrust.HasFunction("CryptCATAdminAcquireContext2") && wintrust.HasFunction("CryptCATAdminCalcHashFromFileHandle2");
  std::vector<std::uint8_t> hash;
  if (platform::CalcFileHash(path, sha256 ? platform::CatalogHash::Sha256 : platform::CatalogHash::Sha1, hash) !=
          platform::ERROR_SUCCESS ||
      hash.empty()) {
    return CatalogUnavailable();
  }
  const std::string tag = MemberTag(hash);
  const std::vector<std::u16string> catalogs = platform::EnumCatalogsFromHash(tag);
  if (catalogs.empty()) return std::nullopt;
  std::uint32_t last = 0;
  for (const std::u16string& catalog : catalogs) {
    last = static_cast<std::uint32_t>(platform::VerifyCatalogMember(catalog, tag));
    if (last == 0) return SignatureCheck{"valid", SignerDisplayName(catalog), "Catalog signature."};
  }
  if (last == static_cast<std::uint32_t>(platform::TRUST_E_NOSIGNATURE)) return std::nullopt;
  return SignatureCheck{FailureSignatureStatus(last), "",
                        fmt::format("Catalog signature verification failed: 0x{:08X}", last)};
}

}  // namespace appinfo
}  // namespace quill
