#include "router/router_records.h"

namespace quill {

namespace {

constexpr std::uint64_t kConfirmAfterMs = 30000;
constexpr std::uint64_t kConfirmWithinMs = 120000;

}  // namespace

bool RouterConfirmation::Observe(const std::string& sightedSubject, const RouterObservation& observation) {
  const bool sameCondition = sightedSubject == subject && observation.attachment == attachment;
  if (sameCondition && observation.tickMs >= lastTickMs && observation.tickMs - firstTickMs <= kConfirmWithinMs) {
    if (observation.tickMs == lastTickMs) return false;
    lastTickMs = observation.tickMs;
    return observation.tickMs - firstTickMs >= kConfirmAfterMs;
  }
  subject = sightedSubject;
  attachment = observation.attachment;
  firstTickMs = observation.tickMs;
  lastTickMs = observation.tickMs;
  firstObserved = observation.time;
  return false;
}

}  // namespace quill
