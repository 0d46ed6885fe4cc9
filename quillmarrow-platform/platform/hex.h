// Bytes as hex text and back: the registry file's REG_BINARY data, the bytes
// on quillhost's socket, key texts of the service's database.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill::platform {

// Two lower-case digits a byte.
std::string BytesToHex(std::span<const std::uint8_t> bytes);
// Either case; nothing for an odd length or a character that is no hex digit.
std::optional<std::vector<std::uint8_t>> BytesFromHex(std::string_view hex);

}  // namespace quill::platform
