// The hash of maps keyed by the driver's 32-bit application id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/fnv1a.h"

namespace quill {

// 64-bit FNV-1a over the four little-endian bytes of the id.
struct DriverAppIdHash {
  constexpr std::size_t operator()(std::uint32_t appId) const noexcept {
    std::uint8_t bytes[4] = {};
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(appId >> (8 * i));
    return static_cast<std::size_t>(Fnv1a64(bytes));
  }
};

}  // namespace quill
