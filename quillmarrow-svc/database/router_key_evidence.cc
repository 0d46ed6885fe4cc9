#include "database/router_key_evidence.h"

#include "router/router_json.h"
#include "router/router_record_json.h"

namespace quill {

platform::JsonObject ObservationHistoryEvidence(const RouterKeyRecord& key, const RouterObservation& observation) {
  platform::JsonObject evidence = RouterKeyToJson(key);
  evidence.Insert(u"last", platform::JsonValue::FromObject(RouterObservationToJson(observation)));
  return evidence;
}

platform::JsonObject MovedKeyEvidence(const RouterKeyRecord& key, const std::string& previousMac,
                                      std::int64_t decisionAt) {
  platform::JsonObject evidence = RouterKeyToJson(key);
  SetJsonString(evidence, u"action", "moved");
  SetJsonString(evidence, u"previousMac", previousMac);
  SetJsonNumber(evidence, u"decisionAt", decisionAt);
  return evidence;
}

platform::JsonObject SecurityEventEvidence(const RouterKeyRecord* storedKey,
                                           const std::vector<RouterKeyRecord>& presenters,
                                           const RouterEndpoint& endpoint, const RouterObservation& observation,
                                           const RouterKeyEventCandidate& candidate) {
  platform::JsonObject evidence = storedKey != nullptr ? RouterKeyToJson(*storedKey) : platform::JsonObject();
  platform::JsonArray presenterForms;
  for (const RouterKeyRecord& presenter : presenters) {
    presenterForms.Append(platform::JsonValue::FromObject(RouterKeyToJson(presenter)));
  }
  evidence.Insert(u"previousPresenters", platform::JsonValue::FromArray(std::move(presenterForms)));
  evidence.Insert(u"endpoint", platform::JsonValue::FromObject(RouterEndpointToJson(endpoint)));
  evidence.Insert(u"last", platform::JsonValue::FromObject(RouterObservationToJson(observation)));
  SetJsonString(evidence, u"category", candidate.category);
  SetJsonString(evidence, u"priorFingerprint", candidate.priorFingerprint);
  SetJsonString(evidence, u"fingerprint", candidate.fingerprint);
  SetJsonString(evidence, u"keyType", candidate.keyType);
  SetJsonNumber(evidence, u"baselineRevision", candidate.baselineRevision);
  SetJsonNumber(evidence, u"firstObserved", candidate.firstObserved);
  SetJsonNumber(evidence, u"confirmedAt", candidate.confirmedAt);
  return evidence;
}

}  // namespace quill
