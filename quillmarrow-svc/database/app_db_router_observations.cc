// Recording one router probe result: in one transaction the endpoint's
// stored keys are loaded (following a key that reappears under a new MAC),
// assessed, stored with their history and the ledger of observed
// fingerprints, and raised as security events with their evidence. Nothing
// of it remains, and the caller's state stays as it was, unless the
// transaction commits while the observation is still current.
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ip_address_parser.h"
#include "database/app_db.h"
#include "database/router_key_evidence.h"
#include "database/router_key_observation_rows.h"
#include "database/router_key_transaction_guard.h"
#include "database/router_sql.h"
#include "platform/text.h"
#include "router/router_key_assessment.h"

namespace quill {

namespace {

bool AnyCandidateHasFingerprint(const RouterKeyAssessment& assessment) {
  for (const RouterKeyEventCandidate& candidate : assessment.events) {
    if (!candidate.fingerprint.empty()) return true;
  }
  return false;
}

RouterKeyEventCandidate FirstObservedCandidate(const RouterKeyRecord& key, const RouterObservation& observation,
                                               const RouterEndpointState& state) {
  RouterKeyEventCandidate candidate;
  candidate.category = "routerKeyFirstObserved";
  candidate.subjectKey = "key|" + observation.fingerprint;
  candidate.detail = "Quillmarrow confirmed a previously unrecorded router public key.";
  candidate.fingerprint = observation.fingerprint;
  candidate.keyType = observation.keyType;
  candidate.severity = 20;
  candidate.baselineRevision = key.revision;
  candidate.firstObserved = state.keyCheck.firstObserved > 0 ? state.keyCheck.firstObserved : observation.time;
  candidate.confirmedAt = observation.time;
  return candidate;
}

// The address only when it is one of the endpoint's family.
void SetEventAddress(LocalSecurityEvent& event, const RouterEndpoint& endpoint) {
  if (endpoint.family == 4) {
    if (const auto bytes = ParseIpv4Text(endpoint.address)) {
      std::copy(bytes->begin(), bytes->end(), event.ipAddr.begin());
      event.hasIpAddr = true;
    }
  } else if (endpoint.family == 6) {
    if (const auto bytes = ParseIpv6Text(endpoint.address)) {
      std::copy(bytes->begin(), bytes->end(), event.ipAddr.begin());
      event.hasIpAddr = true;
    }
  }
}

LocalSecurityEvent SecurityEventOf(const RouterKeyEventCandidate& candidate, const RouterEndpoint& endpoint,
                                   std::int64_t time) {
  LocalSecurityEvent event;
  event.category = candidate.category;
  event.severity = static_cast<std::int32_t>(candidate.severity);
  event.subjectKey = candidate.subjectKey;
  event.detail = candidate.detail;
  event.firstSeen = time;
  event.lastSeen = time;
  event.deviceId = endpoint.deviceId;
  event.interfaceIndex = endpoint.interfaceIndex;
  event.addressFamily = static_cast<std::int32_t>(endpoint.family);
  SetEventAddress(event, endpoint);
  return event;
}

void PlaceAtEndpoint(RouterKeyRecord& key, const RouterEndpoint& endpoint) {
  key.address = endpoint.address;
  key.deviceId = endpoint.deviceId;
}

}  // namespace

bool AppDb::RecordRouterKeyObservations(const RouterEndpoint& endpoint, RouterEndpointState& state,
                                        const RouterObservation& observation,
                                        const std::function<bool()>& stillCurrent) {
  std::lock_guard lock(mutex_);
  if (stillCurrent && !stillCurrent()) return false;
  RequireRouterStorageOpen(db_);
  RouterKeyTransactionGuard transaction(db_, securityEventNotices_);
  const bool verified = observation.outcome == "verified";
  const std::int64_t time = observation.time;

  RouterKeyMap keys = LoadEndpointKeys(db_, endpoint.mac, endpoint.protocol, endpoint.port);
  std::optional<std::string> previousMac;
  if (keys.empty() && verified && !observation.fingerprint.empty()) {
    previousMac = FindPreviousKeyMac(db_, endpoint, observation.keyType, observation.fingerprint);
    if (previousMac) {
      keys = LoadEndpointKeys(db_, *previousMac, endpoint.protocol, endpoint.port);
      for (auto& [keyType, key] : keys) key.mac = endpoint.mac;
    }
  }

  RouterEndpointState assessed = state;
  RouterKeyAssessment assessment = AssessRouterKey(endpoint, assessed, keys, observation);

  std::vector<RouterKeyRecord> presenters;
  if (!assessment.events.empty() && !observation.fingerprint.empty()) {
    presenters = FindPreviousPresenters(db_, endpoint.mac, observation.fingerprint);
  }

  std::optional<RouterKeyRecord> stored;
  bool storedNew = false;
  if (assessment.storeKey) {
    const auto entry = keys.find(observation.keyType);
    if (entry == keys.end()) throw std::runtime_error("Router storage: the assessed key is missing.");
    RouterKeyRecord& key = entry->second;
    PlaceAtEndpoint(key, endpoint);
    storedNew = key.id == 0;
    if (storedNew) EvictOldestKeysWhenFull(db_);
    SaveRouterKey(key);
    stored = key;
  }

  if (stored && verified && stored->lastObserved == observation.fingerprint &&
      AddToObservedKeyLedger(db_, observation.fingerprint, time) && !AnyCandidateHasFingerprint(assessment)) {
    assessment.events.push_back(FirstObservedCandidate(*stored, observation, state));
  }

  if (stored && (storedNew || !assessment.events.empty())) {
    InsertRouterKeyHistory(stored->id, time, ObservationHistoryEvidence(*stored, observation));
  }

  if (previousMac) {
    for (auto& [keyType, key] : keys) {
      PlaceAtEndpoint(key, endpoint);
      SaveRouterKey(key);
      InsertRouterKeyHistory(key.id, time, MovedKeyEvidence(key, *previousMac, time));
    }
  }

  for (const RouterKeyEventCandidate& candidate : assessment.events) {
    if (IsRouterDetectionDisabled(db_, candidate.category)) continue;
    LocalSecurityEvent event = SecurityEventOf(candidate, endpoint, time);
    event.evidenceTime = NextRouterEvidenceTime(db_, candidate.category, candidate.subjectKey, time);
    const std::int64_t eventId = RecordSecurityEvent(event).id;
    const platform::JsonObject evidence =
        SecurityEventEvidence(stored ? &*stored : nullptr, presenters, endpoint, observation, candidate);
    SaveRouterKeyEvidence(db_, eventId, stored ? stored->id : 0, candidate.category,
                          platform::Utf16ToUtf8(evidence.Stringify()));
  }

  PruneRouterKeyHistory(db_, time);
  PruneSecurityEvents(time);

  if (stillCurrent && !stillCurrent()) return false;
  transaction.Commit();
  state = std::move(assessed);
  return assessment.recheckSoon;
}

}  // namespace quill
