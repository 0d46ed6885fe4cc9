#include "router/router_key_assessment.h"

#include <fmt/format.h>

namespace quill {

namespace {

constexpr std::int64_t kSshEnabledWindowSeconds = 86400;

constexpr std::string_view kSshEnabled = "routerSshEnabled";
constexpr std::string_view kSshAvailable = "routerSshAvailable";
constexpr std::string_view kSshKeyObserved = "routerSshKeyObserved";
constexpr std::string_view kSshKeyChanged = "routerSshKeyChanged";
constexpr std::string_view kTlsKeyObserved = "routerTlsKeyObserved";

bool IsVerified(const RouterObservation& observation) {
  return observation.outcome == "verified" && !observation.keyType.empty() && !observation.fingerprint.empty();
}

// Malformed, or not newer than the last observation of its attachment.
bool IsIgnored(const RouterEndpointState& state, const RouterObservation& observation) {
  if (observation.time <= 0 || observation.attachment.empty()) return true;
  return observation.attachment == state.last.attachment && state.last.tickMs >= observation.tickMs &&
         state.last.time != 0;
}

void ResetTrackers(RouterEndpointState& state) {
  state.availabilityCheck.Reset();
  state.keyCheck.Reset();
}

// A confirmed SSH availability: enabled after a confirmed refusal within a
// day in this attachment, else available when no key is stored.
void RaiseAvailability(const RouterKeyAssessmentContext& context, const RouterKeyMap& keys) {
  const RouterEndpointState& state = context.state;
  const RouterObservation& observation = context.observation;
  const std::int64_t sinceRefused = observation.time - state.availabilityTime;
  if (state.availability == "refused" && state.availabilityAttachment == observation.attachment && sinceRefused >= 0 &&
      sinceRefused <= kSshEnabledWindowSeconds) {
    AddRouterKeyEvent(context, kSshEnabled, 65, "SSH became available on your router.", nullptr, {}, {}, 0);
  } else if (keys.empty()) {
    AddRouterKeyEvent(context, kSshAvailable, 20, "SSH is available on your router.", nullptr, {}, {}, 0);
  }
}

void AssessAvailability(const RouterKeyAssessmentContext& context, RouterEndpointState& state,
                        const RouterKeyMap& keys, bool verified, bool ssh) {
  const RouterObservation& observation = context.observation;
  const std::string word = verified ? "verified" : "refused";
  if (state.availability == word && state.availabilityAttachment == observation.attachment) {
    state.availabilityCheck.Reset();
    if (!verified) state.availabilityTime = observation.time;
    return;
  }
  if (!state.availabilityCheck.Observe(word, observation)) {
    context.assessment.recheckSoon = true;
    return;
  }
  if (verified && ssh) RaiseAvailability(context, keys);
  state.availability = word;
  state.availabilityTime = observation.time;
  state.availabilityAttachment = observation.attachment;
  state.availabilityCheck.Reset();
}

RouterKeyRecord NewKey(const RouterEndpoint& endpoint, const RouterObservation& observation) {
  RouterKeyRecord key;
  key.mac = endpoint.mac;
  key.protocol = endpoint.protocol;
  key.port = endpoint.port;
  key.address = endpoint.address;
  key.deviceId = endpoint.deviceId;
  key.keyType = observation.keyType;
  key.fingerprint = observation.fingerprint;
  key.lastObserved = observation.fingerprint;
  key.revision = 1;
  key.firstSeen = observation.time;
  key.lastSeen = observation.time;
  key.certificate = observation.certificate;
  return key;
}

// A confirmed change of a stored key. An SSH key keeps its accepted
// fingerprint until the user accepts the change; a TLS key's change becomes
// the accepted one at once, as routers re-key their HTTPS certificates.
void ChangeKey(const RouterKeyAssessmentContext& context, RouterKeyRecord& key, bool ssh,
               std::int64_t firstObserved) {
  const RouterObservation& observation = context.observation;
  key.lastSeen = observation.time;
  key.certificate = observation.certificate;
  if (observation.fingerprint != key.fingerprint) {
    const std::string prior = key.fingerprint;
    if (ssh) {
      AddRouterKeyEvent(context, kSshKeyChanged, 75, "Your router's SSH host key changed.", &key, prior,
                        observation.fingerprint, firstObserved);
    } else {
      AddRouterKeyEvent(context, kTlsKeyObserved, 20, "Your router's HTTPS security key changed.", &key, prior,
                        observation.fingerprint, firstObserved);
      key.fingerprint = observation.fingerprint;
      key.revision += 1;
    }
  }
  key.lastObserved = observation.fingerprint;
}

void AssessKey(const RouterKeyAssessmentContext& context, RouterEndpointState& state, RouterKeyMap& keys, bool ssh) {
  const RouterObservation& observation = context.observation;
  RouterKeyAssessment& assessment = context.assessment;
  const auto found = keys.find(observation.keyType);
  if (found != keys.end() && found->second.lastObserved == observation.fingerprint) {
    state.keyCheck.Reset();
    RouterKeyRecord& key = found->second;
    if (key.lastSeen != observation.time) {
      key.lastSeen = observation.time;
      key.certificate = observation.certificate;
      assessment.storeKey = true;
    }
    return;
  }
  if (!state.keyCheck.Observe(observation.keyType + "|" + observation.fingerprint, observation)) {
    assessment.recheckSoon = true;
    return;
  }
  const std::int64_t firstObserved = state.keyCheck.firstObserved;
  state.keyCheck.Reset();
  assessment.storeKey = true;
  if (found != keys.end()) {
    ChangeKey(context, found->second, ssh, firstObserved);
    return;
  }
  const bool hadOtherKeys = !keys.empty();
  const RouterKeyRecord& key = keys.emplace(observation.keyType, NewKey(context.endpoint, observation)).first->second;
  if (hadOtherKeys && ssh) {
    AddRouterKeyEvent(context, kSshKeyObserved, 20, "Another SSH host key type was observed on your router.", &key,
                      {}, observation.fingerprint, firstObserved);
  }
}

}  // namespace

void AddRouterKeyEvent(const RouterKeyAssessmentContext& context, std::string_view category, std::int64_t severity,
                       std::string_view detail, const RouterKeyRecord* key, std::string_view priorFingerprint,
                       std::string_view fingerprint, std::int64_t firstObserved) {
  const RouterEndpoint& endpoint = context.endpoint;
  RouterKeyEventCandidate event;
  event.category = category;
  event.keyType = key != nullptr ? key->keyType : std::string();
  event.baselineRevision = key != nullptr ? key->revision : 0;
  event.subjectKey = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", endpoint.mac, endpoint.protocol, endpoint.port, category,
                                 event.keyType, event.baselineRevision, priorFingerprint, fingerprint);
  event.detail = detail;
  event.priorFingerprint = priorFingerprint;
  event.fingerprint = fingerprint;
  event.severity = severity;
  event.firstObserved = firstObserved != 0 ? firstObserved : context.state.availabilityCheck.firstObserved;
  event.confirmedAt = context.observation.time;
  context.assessment.events.push_back(std::move(event));
}

RouterKeyAssessment AssessRouterKey(const RouterEndpoint& endpoint, RouterEndpointState& state, RouterKeyMap& keys,
                                    const RouterObservation& observation) {
  RouterKeyAssessment assessment;
  if (IsIgnored(state, observation)) return assessment;
  if (observation.attachment != state.last.attachment) {
    ResetTrackers(state);
    state.availability.clear();
    state.availabilityAttachment.clear();
  }
  state.last = observation;
  const bool ssh = endpoint.protocol == "ssh";
  const bool verified = IsVerified(observation);
  if (!verified && observation.outcome != "refused") {
    ResetTrackers(state);
    return assessment;
  }
  const RouterKeyAssessmentContext context{endpoint, state, observation, assessment};
  AssessAvailability(context, state, keys, verified, ssh);
  if (!verified) {
    state.keyCheck.Reset();
    return assessment;
  }
  AssessKey(context, state, keys, ssh);
  return assessment;
}

}  // namespace quill
