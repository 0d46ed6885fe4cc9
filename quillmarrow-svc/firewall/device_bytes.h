// A byte buffer for device output: growing it leaves the new bytes
// uninitialized, since the driver overwrites what it returns and a reply
// can be 16 MiB.
#pragma once

#include <cstdint>
#include <vector>

#include "common/default_init_allocator.h"

namespace quill {

using DeviceBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

}  // namespace quill
