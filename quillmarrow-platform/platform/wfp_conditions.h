// Matching of filter conditions against the incoming values of a classify.
// Conditions on the same field are alternatives (any may match); conditions
// on different fields must all match. A field the classify does not supply
// matches nothing.
//
// Per value type: numbers compare with every numeric match type and the
// FLAGS_ALL_SET / _ANY_SET / _NONE_SET tests; blobs and SIDs compare byte
// for byte (EQUAL, NOT_EQUAL); a security descriptor (ALE_USER_ID) matches
// when the incoming token's SIDs are granted FWP_ACTRL_MATCH_FILTER (a
// restricted token must also pass with its restricting SIDs); anything else
// does not match.
#pragma once

#include <span>

#include "platform/wfp_classify.h"

namespace quill::platform {

bool ConditionMatches(const WfpCondition& condition, const WfpValue* incoming);
bool ConditionsMatch(std::span<const WfpCondition> conditions, const WfpClassifyRequest& request);

}  // namespace quill::platform
