// Authenticode verdicts of executable files: the embedded signature, else a
// security catalog that lists the file's hash, in the state words the
// application metadata stores. A pure function of the file and the
// machine's trust configuration; nothing cached, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// One verification's outcome. status is "valid", "unsigned", "invalid" or
// "unavailable" (the resolver adds "notChecked" and "notApplicable"); signer
// is set only with "valid".
struct SignatureCheck {
  std::string status;
  std::string signer;
  std::string message;
};

// The pipe server's own check of its peers (pipes/file_signature.h) has the
// same name; these live in a namespace of their own.
namespace appinfo {

// "unavailable" for the eight codes that mean the check could not run
// (unknown provider, action or subject form; file or path not found, access
// denied, sharing or lock violation), "invalid" for every other code.
std::string FailureSignatureStatus(std::uint32_t code);

// The embedded signature; without one, the catalogs. A failed embedded
// check is final: no catalog rescues it. Never throws for Windows failures.
SignatureCheck VerifyFileSignature(std::u16string_view path);

// The catalogs' verdict: nothing when none lists the file (or the last one
// tried had no signature); "unavailable" with "Catalog signature
// verification is unavailable." when the catalog machinery cannot be used.
std::optional<SignatureCheck> VerifyCatalogSignature(std::u16string_view path);

}  // namespace appinfo
}  // namespace quill
