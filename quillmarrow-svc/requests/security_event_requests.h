// The local security events' requests: the list, acknowledgement, muting,
// one event in detail and the analysis of an event's discarded traffic.
// Each takes the request's JSON text and returns the reply's JSON text; a
// failure throws a standard exception whose text is the reply's. None of
// them announces anything. On the asking session's reader thread; every
// database call takes the database lock for itself, so a reply is not one
// snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/security_event_records.h"

namespace quill {

class AppDb;
class ServiceRuntime;

// Below this severity an event is information, from it on a threat.
inline constexpr std::int32_t kThreatSeverity = 40;

// The stored event that "id" names; std::invalid_argument "security event
// not found" for an absent, non-positive or unknown id.
LocalSecurityEventRecord RequireSecurityEvent(AppDb& database, std::string_view json);

// "infoLimit" (default and at most 500, at least 1).
std::string HandleSecurityListEvents(ServiceRuntime& runtime, std::string_view json);
// "ids": {"acknowledged":n}.
std::string HandleSecurityAcknowledge(ServiceRuntime& runtime, std::string_view json);
// "ids", "muted" (default true): {"updated":n}.
std::string HandleSecuritySetMuted(ServiceRuntime& runtime, std::string_view json);
// "id": the event with its names, binding, device, application, recent
// inbound discards and stored analysis.
std::string HandleSecurityGetEventDetail(ServiceRuntime& runtime, std::string_view json);
// "id": classifies the last day's discards of the event's subject, stores
// the verdict with the event and prunes the discard store.
std::string HandleSecurityAnalyzeEvent(ServiceRuntime& runtime, std::string_view json);

}  // namespace quill
