// Two of the write codes that change the driver at run time: the settings
// block (IOCTL_QUILL_SET_CONFIG) and power transitions
// (IOCTL_QUILL_SET_POWER_TRANSITION); the counter reset is in
// driver/counter_reset.h. Settings are 32-bit cells that classify paths read
// without a lock; the local prefixes are replaced under their own lock.
// Both run at PASSIVE_LEVEL on the request's thread.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

// Applies the groups `settings.mask` selects; out-of-range values become
// their defaults (4096 for capacity and batch above 4096). A mask above
// QUILL_SETTINGS_ALL fails with STATUS_INVALID_PARAMETER and applies
// nothing. Switching discard telemetry off empties the discard ring; chart
// mask 0x8 gives every live flow without one a chart, 0x1 creates a missing
// global chart. Wakes the worker, which applies the retention settings.
NTSTATUS ApplyDriverSettings(const QUILL_DRIVER_SETTINGS& settings);

// 1: a power transition begins: nothing is asked while it lasts, every held
// request is blocked and bit 0x1 is raised with value 0. 0: it ended. Any
// other value: STATUS_INVALID_PARAMETER.
NTSTATUS SetPowerTransition(std::uint32_t quiesced);

}  // namespace quill::drv
