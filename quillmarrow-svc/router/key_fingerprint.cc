#include "router/key_fingerprint.h"

#include <array>
#include <stdexcept>

#include "platform/crypt_hash.h"
#include "platform/crypt_string.h"

namespace quill {

std::string KeyFingerprint(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  std::string text;
  if (bytes.size() > kRouterProbeInputLimit || !platform::Sha256Digest(bytes, &digest) ||
      !platform::CryptBinaryToStringA(digest, platform::CRYPT_STRING_BASE64 | platform::CRYPT_STRING_NOCRLF, &text)) {
    throw std::runtime_error("hashFailed");
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

}  // namespace quill
