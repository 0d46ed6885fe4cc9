// The check of an SSH host-key blob as the server sent it: a 32-bit
// big-endian name length of 1 to 128, that many printable name bytes
// (33 to 126), within 4 to 262144 bytes in all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quill {

// The key's algorithm name, or nothing for a malformed blob.
std::optional<std::string> SshHostKeyName(std::span<const std::uint8_t> blob);

}  // namespace quill
