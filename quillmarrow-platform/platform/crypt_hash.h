// SHA-256 of a byte run, as the platform's hashing provider (BCrypt with
// BCRYPT_SHA256_ALGORITHM) gives it. Real (libcrypto).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quill::platform {

// False when the provider fails.
bool Sha256Digest(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, 32>* digest);

}  // namespace quill::platform
