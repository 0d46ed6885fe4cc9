// The fingerprint of a presented key: "SHA256:" and the base64 of the
// SHA-256 digest, without trailing "=".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quill {

// Keys, key encodings and everything read from one router connection stay
// within this many bytes.
inline constexpr std::size_t kRouterProbeInputLimit = 262144;

// Raises "hashFailed" for input over the limit or when hashing or encoding fails.
std::string KeyFingerprint(std::span<const std::uint8_t> bytes);

}  // namespace quill
