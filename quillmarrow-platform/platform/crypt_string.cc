#include "platform/crypt_string.h"

#include <openssl/evp.h>

namespace quill::platform {

bool CryptBinaryToStringA(std::span<const std::uint8_t> bytes, std::uint32_t flags, std::string* text) {
  if ((flags & ~CRYPT_STRING_NOCRLF) != CRYPT_STRING_BASE64) return false;
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  if (length < 0) return false;
  encoded.resize(static_cast<std::size_t>(length));
  if ((flags & CRYPT_STRING_NOCRLF) != 0) {
    *text = std::move(encoded);
    return true;
  }
  text->clear();
  for (std::size_t at = 0; at < encoded.size(); at += 64) text->append(encoded, at, 64).append("\r\n");
  return true;
}

}  // namespace quill::platform
