// The names table: image names of applications, each stored once as
// {u16 count of UTF-16 code units, the code units}, packed without alignment
// or terminator; a name's index is its position. The area starts at 16,640
// bytes, grows in 4,160-byte steps and is never pruned while the driver
// runs. Guarded by the traffic-table lock.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace quill::drv {

inline constexpr std::uint32_t kNamesInitialBytes = 16'640;
inline constexpr std::uint32_t kNamesGrowthBytes = 4'160;
inline constexpr std::uint32_t kMaxNameCodeUnits = 65'535;

struct NamesTable {
  std::uint8_t* area = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t used = 0;
  std::uint32_t count = 0;
};

// The index of the name (`length` bytes of UTF-16LE), appending it when it
// is new. STATUS_INVALID_PARAMETER for an odd length, STATUS_NAME_TOO_LONG
// above 65,535 code units, STATUS_DATA_ERROR when a damaged entry is met,
// STATUS_INTEGER_OVERFLOW, STATUS_INSUFFICIENT_RESOURCES.
platform::NTSTATUS InternName(NamesTable& names, const std::uint8_t* bytes, std::uint32_t length,
                              std::uint32_t* index);

// The byte offset of entry `index` (the area's used size for index ==
// count), or false when a damaged entry lies before it.
bool NameEntryOffset(const NamesTable& names, std::uint32_t index, std::uint32_t* offset);

void FreeNames(NamesTable& names);

}  // namespace quill::drv
