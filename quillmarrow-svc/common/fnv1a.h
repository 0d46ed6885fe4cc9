// FNV-1a 64, the hash of the service's id sets and text maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quill {

constexpr std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Over the eight little-endian bytes of a 64-bit id.
struct Fnv1aIdHash {
  constexpr std::size_t operator()(std::uint64_t id) const noexcept {
    std::uint8_t bytes[8] = {};
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(id >> (8 * i));
    return static_cast<std::size_t>(Fnv1a64(bytes));
  }
  constexpr std::size_t operator()(std::int64_t id) const noexcept {
    return (*this)(static_cast<std::uint64_t>(id));
  }
};

}  // namespace quill
