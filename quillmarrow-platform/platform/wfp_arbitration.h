// Filter arbitration at one layer. Sublayers are evaluated from the highest
// weight down; inside a sublayer the matching, enabled filters from the
// highest weight down (equal weights: the older filter id first) until one
// gives a terminating action (permit or block), which is the sublayer's
// answer. Callout filters ask their callout; an answer of CONTINUE (or no
// answer) goes on to the next filter. A callout that is not registered blocks
// (permits with FWPM_FILTER_FLAG_PERMIT_IF_CALLOUT_UNREGISTERED); an
// unregistered inspection callout is skipped.
//
// Across sublayers: a block ends the evaluation and is the answer; a permit
// is the answer unless a lower sublayer blocks, except that a permit that
// cleared the write right (a callout clearing it, or a static permit with
// FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT) is final: the lower sublayers' callouts
// see the right cleared, and their blocks no longer change the answer. With
// no terminating answer anywhere the layer permits.
#pragma once

#include <memory>
#include <vector>

#include "platform/wfp_classify.h"

namespace quill::platform {

struct WfpArbitrationFilter {
  std::shared_ptr<const WfpFilter> filter;
  std::shared_ptr<const WfpCalloutHooks> hooks;  // null: callout not registered, or no callout
};

// The filters of one sublayer, ordered as they are evaluated.
using WfpSublayerFilters = std::vector<WfpArbitrationFilter>;

// `sublayers` ordered from the highest weight down.
WfpClassifyResult Arbitrate(const WfpClassifyRequest& request, const std::vector<WfpSublayerFilters>& sublayers);

// What a callout sees of a filter.
WfpClassifyFilter ClassifyFilterView(const WfpFilter& filter);

}  // namespace quill::platform
