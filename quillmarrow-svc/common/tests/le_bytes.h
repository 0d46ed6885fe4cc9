// Little-endian fields of driver records, written and read byte by byte
// (not through the shared header's layouts), for the tests' reply builders
// and their checks of what the service sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill::testing {

using Bytes = std::vector<std::uint8_t>;

inline void PutU16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  for (int i = 0; i < 2; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void PutU64(Bytes& bytes, std::size_t offset, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t GetU32(const Bytes& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(offset + i);
  return value;
}

// The four bytes of `value`.
inline Bytes U32Bytes(std::uint32_t value) {
  Bytes bytes(4);
  PutU32(bytes, 0, value);
  return bytes;
}

}  // namespace quill::testing
