#include "platform/wfp_arbitration.h"

#include "platform/wfp_conditions.h"

namespace quill::platform {

namespace {

struct SublayerAnswer {
  std::uint32_t actionType = FWP_ACTION_CONTINUE;
  std::uint64_t filterId = 0;
  std::uint32_t rights = FWPS_RIGHT_ACTION_WRITE;
  bool absorbed = false;
};

bool Terminating(std::uint32_t action) { return action == FWP_ACTION_PERMIT || action == FWP_ACTION_BLOCK; }

SublayerAnswer EvaluateSublayer(const WfpClassifyRequest& request, const WfpSublayerFilters& filters,
                                std::uint32_t rights) {
  for (const WfpArbitrationFilter& entry : filters) {
    const WfpFilter& f = *entry.filter;
    if ((f.flags & FWPM_FILTER_FLAG_DISABLED) != 0 || !ConditionsMatch(f.conditions, request)) continue;
    WfpClassifyOut out{FWP_ACTION_CONTINUE, rights, 0};
    if ((f.action.type & FWP_ACTION_FLAG_CALLOUT) == 0) {
      out.actionType = f.action.type;
      if ((f.flags & FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT) != 0 || f.action.type == FWP_ACTION_BLOCK)
        out.rights &= ~FWPS_RIGHT_ACTION_WRITE;
    } else if (entry.hooks == nullptr || !entry.hooks->classify) {
      if (f.action.type == FWP_ACTION_CALLOUT_INSPECTION) continue;
      out.actionType =
          (f.flags & FWPM_FILTER_FLAG_PERMIT_IF_CALLOUT_UNREGISTERED) != 0 ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
    } else {
      entry.hooks->classify(request, ClassifyFilterView(f), out);
    }
    if (!Terminating(out.actionType)) continue;
    return {out.actionType, f.filterId, out.rights,
            out.actionType == FWP_ACTION_BLOCK && (out.flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB) != 0};
  }
  return {};
}

}  // namespace

WfpClassifyFilter ClassifyFilterView(const WfpFilter& f) {
  WfpClassifyFilter view;
  view.filterId = f.filterId;
  view.filterKey = f.filterKey;
  view.weight = f.effectiveWeight;
  view.flags = (f.flags & FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT) != 0 ? FWPS_FILTER_FLAG_CLEAR_ACTION_RIGHT : 0;
  view.actionType = f.action.type;
  view.calloutKey = f.action.calloutKey;
  view.rawContext = f.rawContext;
  return view;
}

WfpClassifyResult Arbitrate(const WfpClassifyRequest& request, const std::vector<WfpSublayerFilters>& sublayers) {
  WfpClassifyResult result;
  bool permitted = false;
  std::uint32_t rights = FWPS_RIGHT_ACTION_WRITE;
  for (const WfpSublayerFilters& filters : sublayers) {
    const SublayerAnswer answer = EvaluateSublayer(request, filters, rights);
    if (answer.actionType == FWP_ACTION_CONTINUE) continue;
    const bool hardPermit = permitted && (rights & FWPS_RIGHT_ACTION_WRITE) == 0;
    if (hardPermit) continue;  // nothing below overrides a permit that cleared the write right
    result.actionType = answer.actionType;
    result.filterId = answer.filterId;
    result.writeRightCleared = (answer.rights & FWPS_RIGHT_ACTION_WRITE) == 0;
    result.absorbed = answer.absorbed;
    if (answer.actionType == FWP_ACTION_BLOCK) return result;
    permitted = true;
    rights = answer.rights;
  }
  return result;
}

}  // namespace quill::platform
