// The code signature of one file: whether it is signed by a trusted
// publisher, and which certificate (issuer and serial number) signed it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill {

enum class FileSignatureStatus : std::uint32_t {
  Unsigned = 0,
  Valid = 1,
  Invalid = 2,
};

struct FileSignature {
  FileSignatureStatus status = FileSignatureStatus::Unsigned;
  std::vector<std::uint8_t> issuer;        // the encoded issuer name of the first signer
  std::vector<std::uint8_t> serialNumber;  // the first signer's serial number blob
  platform::HRESULT hresult = 0;           // 0 when valid
  // Valid, but the revocation of its chain could not be checked: the
  // revocation data is missing (CRYPT_E_NO_REVOCATION_CHECK) or out of date
  // (CRYPT_E_REVOCATION_OFFLINE). 0 when it was checked.
  platform::HRESULT revocationUnchecked = 0;
};

// Verifies the signature of the file at `path` (a drive-letter path) with
// revocation checked along the whole chain: a revoked signer is invalid; a
// sound chain whose revocation cannot be checked (a machine offline longer
// than its revocation list's lifetime) is valid with `revocationUnchecked`
// set. Never throws; any thread.
FileSignature VerifyFileSignature(std::u16string_view path);

}  // namespace quill
