#include "maintenance/wfp_state_cleanup.h"

#include <vector>

#include "quilldrv/wfp_contract.h"

namespace quill {

namespace {

using platform::HRESULT;
using platform::WfpHandle;

bool IsGone(HRESULT result) {
  return result == platform::FWP_E_CALLOUT_NOT_FOUND || result == platform::FWP_E_FILTER_NOT_FOUND ||
         result == platform::FWP_E_PROVIDER_NOT_FOUND || result == platform::FWP_E_SUBLAYER_NOT_FOUND;
}

HRESULT GoneIsDone(HRESULT result) { return IsGone(result) ? platform::S_OK : result; }

// The ids of the program's filters.
HRESULT CollectFilters(platform::FilteringEngineApi& engine, WfpHandle session, std::vector<std::uint64_t>& ids) {
  WfpHandle enumeration = 0;
  if (const HRESULT result = engine.CreateFilterEnum(session, nullptr, enumeration); result != platform::S_OK) {
    return GoneIsDone(result);
  }
  HRESULT result = platform::S_OK;
  for (std::vector<platform::WfpFilter> batch;; batch.clear()) {
    result = engine.EnumFilters(session, enumeration, kWfpEnumBatch, batch);
    if (result != platform::S_OK || batch.empty()) break;
    for (const platform::WfpFilter& filter : batch) {
      if (filter.providerKey == QUILL_PROVIDER_KEY) ids.push_back(filter.filterId);
    }
  }
  engine.DestroyFilterEnum(session, enumeration);
  return result;
}

// The ids of the program's callouts.
HRESULT CollectCallouts(platform::FilteringEngineApi& engine, WfpHandle session, std::vector<std::uint32_t>& ids) {
  platform::WfpCalloutEnumTemplate byProvider;
  byProvider.providerKey = QUILL_PROVIDER_KEY;
  WfpHandle enumeration = 0;
  if (const HRESULT result = engine.CreateCalloutEnum(session, &byProvider, enumeration); result != platform::S_OK) {
    return GoneIsDone(result);
  }
  HRESULT result = platform::S_OK;
  for (std::vector<platform::WfpCallout> batch;; batch.clear()) {
    result = engine.EnumCallouts(session, enumeration, kWfpEnumBatch, batch);
    if (result != platform::S_OK || batch.empty()) break;
    for (const platform::WfpCallout& callout : batch) ids.push_back(callout.calloutId);
  }
  engine.DestroyCalloutEnum(session, enumeration);
  return result;
}

HRESULT DeleteAll(platform::FilteringEngineApi& engine, WfpHandle session, const std::vector<std::uint64_t>& filters,
                  const std::vector<std::uint32_t>& callouts) {
  for (const std::uint64_t id : filters) {
    if (const HRESULT result = GoneIsDone(engine.DeleteFilterById(session, id)); result != platform::S_OK) return result;
  }
  for (const std::uint32_t id : callouts) {
    if (const HRESULT result = GoneIsDone(engine.DeleteCalloutById(session, id)); result != platform::S_OK) return result;
  }
  if (const HRESULT result = GoneIsDone(engine.DeleteSublayerByKey(session, QUILL_SUBLAYER_KEY));
      result != platform::S_OK) {
    return result;
  }
  return GoneIsDone(engine.DeleteProviderByKey(session, QUILL_PROVIDER_KEY));
}

HRESULT CleanupInSession(platform::FilteringEngineApi& engine, WfpHandle session) {
  std::vector<std::uint64_t> filters;
  std::vector<std::uint32_t> callouts;
  if (const HRESULT result = CollectFilters(engine, session, filters); result != platform::S_OK) return result;
  if (const HRESULT result = CollectCallouts(engine, session, callouts); result != platform::S_OK) return result;
  if (const HRESULT result = engine.BeginTransaction(session); result != platform::S_OK) return result;
  HRESULT result = DeleteAll(engine, session, filters, callouts);
  if (result == platform::S_OK) result = engine.CommitTransaction(session);
  if (result != platform::S_OK) engine.AbortTransaction(session);
  return result;
}

}  // namespace

std::uint32_t CleanupWfpState(platform::FilteringEngineApi& engine) {
  WfpHandle session = 0;
  if (const HRESULT result = engine.OpenSession(platform::WfpSessionOptions{}, session); result != platform::S_OK) {
    return static_cast<std::uint32_t>(result);
  }
  const HRESULT result = CleanupInSession(engine, session);
  engine.CloseSession(session);
  return static_cast<std::uint32_t>(result);
}

}  // namespace quill
