// The evidence documents that the key observation recorder writes: a key's
// observation and move history rows and a router security event's evidence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json_object.h"
#include "router/router_key_assessment.h"
#include "router/router_records.h"

namespace quill {

// The key form plus "last", the observation.
platform::JsonObject ObservationHistoryEvidence(const RouterKeyRecord& key, const RouterObservation& observation);

// The key form plus "action" "moved", "previousMac" and "decisionAt".
platform::JsonObject MovedKeyEvidence(const RouterKeyRecord& key, const std::string& previousMac,
                                      std::int64_t decisionAt);

// The stored key's form (an empty object without one), the other routers
// that presented the fingerprint, the endpoint, the observation and the
// candidate's fields.
platform::JsonObject SecurityEventEvidence(const RouterKeyRecord* storedKey,
                                           const std::vector<RouterKeyRecord>& presenters,
                                           const RouterEndpoint& endpoint, const RouterObservation& observation,
                                           const RouterKeyEventCandidate& candidate);

}  // namespace quill
