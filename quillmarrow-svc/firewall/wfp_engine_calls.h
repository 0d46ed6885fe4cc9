// The error model of the service's filtering-engine calls: an engine answer
// becomes an HresultError with the service's text (a positive Win32 answer
// through HRESULT_FROM_WIN32, a negative one as it is).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/filtering_engine_api.h"
#include "platform/status.h"

namespace quill {

// The answer as an HRESULT: a positive Win32 error converted, others unchanged.
platform::HRESULT EngineHresult(platform::HRESULT answer);

// Throws HresultError(EngineHresult(answer), text) unless the answer is S_OK.
void CheckEngineAnswer(platform::HRESULT answer, std::u16string_view text);

// S_OK and FWP_E_ALREADY_EXISTS, the answers that let a rerun of an earlier
// partial addition go on.
bool AddedOrPresent(platform::HRESULT answer);

// Deletes a filter by id; one that is already gone counts as deleted.
// Throws with `text` on any other failure.
void DeleteFilterIfPresent(platform::FilteringEngineApi& engine, platform::WfpHandle session, std::uint64_t filterId,
                           std::u16string_view text);

}  // namespace quill
