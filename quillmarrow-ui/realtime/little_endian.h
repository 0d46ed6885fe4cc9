// Little-endian fields of the service's binary replies, read and written in
// place in a byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quill::ui_lib {

template <typename Value>
Value LoadLe(const std::uint8_t* bytes, std::size_t offset) {
  Value value = 0;
  for (std::size_t index = 0; index < sizeof(Value); ++index) {
    value |= static_cast<Value>(static_cast<Value>(bytes[offset + index]) << (8 * index));
  }
  return value;
}

template <typename Value>
void StoreLe(std::uint8_t* bytes, std::size_t offset, Value value) {
  for (std::size_t index = 0; index < sizeof(Value); ++index) {
    bytes[offset + index] = static_cast<std::uint8_t>(value >> (8 * index));
  }
}

}  // namespace quill::ui_lib
