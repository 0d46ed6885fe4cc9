// GUIDs as the platform lays them out: one 32-bit, two 16-bit and eight
// single-byte fields, the first three little-endian in memory.
#pragma once

#include <array>
#include <cstdint>

namespace quill::platform {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};
static_assert(sizeof(Guid) == 16);

}  // namespace quill::platform
