// SID bytes of a driver record to SID text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quill {

// The platform's text form (S-1-5-21-...) of a binary SID of 8 to 68 bytes
// whose length is exactly 8 + 4 x its sub-authority count (at most 15) and
// which the platform accepts; empty text for anything else. Never fails.
std::u16string SidBytesToString(std::span<const std::uint8_t> bytes);

}  // namespace quill
