// CryptBinaryToStringA with CRYPT_STRING_BASE64: the standard base64 text of
// bytes, with CRYPT_STRING_NOCRLF on one line. Real (libcrypto).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quill::platform {

inline constexpr std::uint32_t CRYPT_STRING_BASE64 = 0x00000001;
inline constexpr std::uint32_t CRYPT_STRING_NOCRLF = 0x40000000;

// False for other flags or when encoding fails. Without NOCRLF the text is
// broken every 64 characters with "\r\n" and ends with one.
bool CryptBinaryToStringA(std::span<const std::uint8_t> bytes, std::uint32_t flags, std::string* text);

}  // namespace quill::platform
