// The packed hardware-address vendor registries: constant data generated at
// build time from the IEEE MA-L, MA-M and MA-S lists.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill {

// An entry is (prefix << kVendorOffsetBits) | offset of the vendor's name in
// kVendorNames. Prefixes are 24 bits (MA-L), 28 (MA-M) or 36 (MA-S).
inline constexpr int kVendorOffsetBits = 20;

extern const std::size_t kVendorLargeBlocksCount;
extern const std::uint64_t kVendorLargeBlocks[];  // MA-L, sorted
extern const std::size_t kVendorMediumBlocksCount;
extern const std::uint64_t kVendorMediumBlocks[];  // MA-M, sorted
extern const std::size_t kVendorSmallBlocksCount;
extern const std::uint64_t kVendorSmallBlocks[];  // MA-S, sorted
extern const std::size_t kVendorNamesSize;
extern const char kVendorNames[];

}  // namespace quill
