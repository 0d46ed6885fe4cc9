// Classification at a layer of the filtering engine: the incoming values a
// classify carries, what a callout's classify function sees and answers
// (FWPS_FILTER, FWPS_CLASSIFY_OUT0), the hooks a callout driver registers,
// and the engine's final answer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/status.h"
#include "platform/wfp_objects.h"

namespace quill::platform {

// One field of the layer (FWPS_INCOMING_VALUE0), keyed by its condition key.
struct WfpIncomingValue {
  Guid fieldKey;
  WfpValue value;
};

// One classify at a layer. `metadata` is passed to the callouts unchanged
// (the kernel side's incoming metadata); the engine does not read it.
struct WfpClassifyRequest {
  Guid layerKey;
  std::vector<WfpIncomingValue> values;
  const void* metadata = nullptr;
};

// The incoming value of the field, or null.
const WfpValue* FindIncomingValue(const WfpClassifyRequest& request, const Guid& fieldKey);

// FWPS_FILTER: what a callout sees of the filter that invoked it. `flags`
// are FWPS_FILTER_FLAG_* (FWPS_FILTER_FLAG_CLEAR_ACTION_RIGHT when the
// management filter carries FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT).
struct WfpClassifyFilter {
  std::uint64_t filterId = 0;
  Guid filterKey;
  std::uint64_t weight = 0;
  std::uint32_t flags = 0;
  std::uint32_t actionType = 0;
  Guid calloutKey;
  std::uint64_t rawContext = 0;
};

// FWPS_CLASSIFY_OUT0. A callout gets actionType FWP_ACTION_CONTINUE, the
// rights left by the sublayers above, and flags 0. A callout without
// FWPS_RIGHT_ACTION_WRITE must leave it untouched.
struct WfpClassifyOut {
  std::uint32_t actionType = FWP_ACTION_CONTINUE;
  std::uint32_t rights = FWPS_RIGHT_ACTION_WRITE;
  std::uint32_t flags = 0;  // FWPS_CLASSIFY_OUT_FLAG_ABSORB
};

// FWPS_CALLOUT_NOTIFY_TYPE.
enum class WfpNotifyType : std::uint32_t { AddFilter = 0, DeleteFilter = 1 };

// The functions a callout driver registers for a callout key. The classify
// runs on the thread that classifies, without engine locks held, so it may
// call the engine. The notify runs under the engine's lock and must not call
// the engine; the engine calls it before a filter that names the callout is
// added (AddFilter), and an error status makes the addition fail with
// FWP_E_CALLOUT_NOTIFICATION_FAILED; and at the commit that deletes such a
// filter (DeleteFilter, its status ignored).
struct WfpCalloutHooks {
  std::function<void(const WfpClassifyRequest&, const WfpClassifyFilter&, WfpClassifyOut&)> classify;
  std::function<NTSTATUS(WfpNotifyType, const Guid& filterKey, const WfpClassifyFilter&)> notify;
};

// The engine's answer for one classify: FWP_ACTION_PERMIT or
// FWP_ACTION_BLOCK; the filter that decided it (0 when no filter matched and
// the layer's default permit applies); whether the write right ended cleared
// (a hard decision) and whether a callout absorbed a block (silent drop).
struct WfpClassifyResult {
  std::uint32_t actionType = FWP_ACTION_PERMIT;
  std::uint64_t filterId = 0;
  bool writeRightCleared = false;
  bool absorbed = false;
};

}  // namespace quill::platform
