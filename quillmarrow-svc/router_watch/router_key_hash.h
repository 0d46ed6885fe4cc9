// The hash of the monitor's maps and sets of endpoint keys: FNV-1a 64 over
// the key's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/fnv1a.h"

namespace quill {

inline std::uint64_t Fnv1a64Text(std::string_view text) {
  return Fnv1a64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct RouterKeyHash {
  std::size_t operator()(std::string_view key) const noexcept { return static_cast<std::size_t>(Fnv1a64Text(key)); }
};

}  // namespace quill
