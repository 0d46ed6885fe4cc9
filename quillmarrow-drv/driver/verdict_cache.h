// Verdicts the service gave for outbound and listen requests, remembered
// until the platform reauthorizes the completed connection and the ask
// callout takes the verdict back (once). Oldest first, at most 1024; the
// 1025th pushes out the oldest. Shares the held-request lock.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"
#include "driver/verdict_key.h"

namespace quill::drv {

inline constexpr std::int32_t kMaxVerdictCacheEntries = 1024;

// Remembers `verdict` (QUILL_VERDICT_ALLOW or _BLOCK) for the key: overwrites
// the verdict of an entry with an equal key, else appends one.
// STATUS_INSUFFICIENT_RESOURCES when the entry cannot be allocated (nothing
// changes then).
NTSTATUS VerdictCacheStore(const VerdictKey& key, std::uint32_t verdict);

// Removes the oldest entry with an equal key and gives its verdict; false
// when none is remembered.
bool VerdictCacheTake(const VerdictKey& key, std::uint32_t* verdict);

// Frees every entry (tear-down).
void VerdictCacheClear();

std::int32_t VerdictCacheCount();

}  // namespace quill::drv
