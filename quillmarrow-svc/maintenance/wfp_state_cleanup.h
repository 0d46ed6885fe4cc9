// "--cleanup-wfp-state": every filtering-engine object of the program (its
// filters, callouts, sublayer and provider), all in one transaction.
#pragma once

#include <cstdint>

#include "platform/filtering_engine_api.h"

namespace quill {

inline constexpr std::uint32_t kWfpEnumBatch = 256;

// Objects that are gone already count as removed (FWP_E_CALLOUT_NOT_FOUND,
// FILTER_NOT_FOUND, PROVIDER_NOT_FOUND, SUBLAYER_NOT_FOUND); any other
// failure aborts the transaction, leaves every object in place and is the
// result. 0 when done.
std::uint32_t CleanupWfpState(platform::FilteringEngineApi& engine = platform::FilteringEngineApi::Current());

}  // namespace quill
