// IOCTL_QUILL_RESET_COUNTERS: clears the byte totals of the traffic tables.
#pragma once

namespace quill::drv {

// Under the traffic-table lock: clears every byte total (global,
// applications, instances, live and closed flows), removes idle
// applications (no live instance, no untaken deltas) with their charts, and
// counts the reset in resetGeneration and lastResetTime. Deltas, rates,
// charts, names and ids stay, so delta-based accounting continues across
// it. PASSIVE_LEVEL.
void ResetAllCounters();

}  // namespace quill::drv
