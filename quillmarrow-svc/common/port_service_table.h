// The packed port-service registry: constant data generated at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill {

// key = (IP protocol << 16) | port; the rest index kPortServiceTextOffsets.
struct PortServiceEntry {
  std::uint32_t key;
  std::uint16_t name;
  std::uint16_t description;
  std::uint16_t transport;
};

extern const std::size_t kPortServiceEntryCount;
extern const PortServiceEntry kPortServiceEntries[];  // sorted by key
extern const std::uint32_t kPortServiceTextOffsets[];
extern const char kPortServiceTexts[];

}  // namespace quill
