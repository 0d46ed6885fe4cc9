// What one router observation means: whether SSH became available, whether
// the endpoint presents a key never seen for it, a new key type or a key
// that differs from the accepted one. A new condition counts only when it is
// seen again 30 to 120 s after its first sighting in the same attachment;
// until then the endpoint is to be checked again soon.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "router/router_key_record.h"
#include "router/router_records.h"

namespace quill {

// One proposed security event.
struct RouterKeyEventCandidate {
  std::string category;
  // "mac|protocol|port|category|keyType|revision|prior|fingerprint"
  std::string subjectKey;
  std::string detail;
  std::string priorFingerprint;
  std::string fingerprint;
  std::string keyType;
  std::int64_t severity = 0;
  std::int64_t baselineRevision = 0;  // the key's revision at the event; 0 without a key
  std::int64_t firstObserved = 0;  // Unix seconds of the condition's first sighting
  std::int64_t confirmedAt = 0;  // Unix seconds of the confirming sighting
};

struct RouterKeyAssessment {
  std::vector<RouterKeyEventCandidate> events;  // in the order raised
  bool storeKey = false;  // the map entry of the observed key type is to be saved
  bool recheckSoon = false;  // a condition waits for its confirmation
};

// The endpoint's stored keys by key type.
using RouterKeyMap = std::map<std::string, RouterKeyRecord>;

// Changes the state and the key map in place. An observation that is
// malformed, or not newer than the state's last one in its attachment,
// changes nothing.
RouterKeyAssessment AssessRouterKey(const RouterEndpoint& endpoint, RouterEndpointState& state, RouterKeyMap& keys,
                                    const RouterObservation& observation);

// What an event candidate is built from.
struct RouterKeyAssessmentContext {
  const RouterEndpoint& endpoint;
  const RouterEndpointState& state;
  const RouterObservation& observation;
  RouterKeyAssessment& assessment;
};

// Appends one candidate; `key` may be null (an event about no key). A
// firstObserved of 0 takes that of the state's availability check.
void AddRouterKeyEvent(const RouterKeyAssessmentContext& context, std::string_view category, std::int64_t severity,
                       std::string_view detail, const RouterKeyRecord* key, std::string_view priorFingerprint,
                       std::string_view fingerprint, std::int64_t firstObserved);

}  // namespace quill
