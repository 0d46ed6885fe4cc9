#include "firewall/wfp_engine_calls.h"

#include "platform/error.h"

namespace quill {

namespace p = platform;

p::HRESULT EngineHresult(p::HRESULT answer) {
  return answer > 0 ? p::HresultFromWin32(static_cast<p::Win32Error>(answer)) : answer;
}

void CheckEngineAnswer(p::HRESULT answer, std::u16string_view text) {
  if (answer != p::S_OK) p::ThrowHresult(EngineHresult(answer), text);
}

bool AddedOrPresent(p::HRESULT answer) { return answer == p::S_OK || answer == p::FWP_E_ALREADY_EXISTS; }

void DeleteFilterIfPresent(p::FilteringEngineApi& engine, p::WfpHandle session, std::uint64_t filterId,
                           std::u16string_view text) {
  const p::HRESULT answer = engine.DeleteFilterById(session, filterId);
  if (answer != p::FWP_E_FILTER_NOT_FOUND) CheckEngineAnswer(answer, text);
}

}  // namespace quill
