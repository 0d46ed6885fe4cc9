// The few JSON texts the native side reads itself: UI event payloads and
// service replies that feed the notification-area icon. Each parser takes
// one JSON object (or its values as an array in key order) with every key
// of its record, of the listed type, each once; other keys are ignored and
// only white space may follow. A failed parse gives the reader's message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pipe_io/result.h"

namespace quill::ui_lib {

struct ConnectionStatePayload {
  bool connected = false;
};
struct ServiceEventPayload {
  std::string method;
  std::string message;
};
struct StateChangedPayload {
  std::string domain;
  std::vector<std::string> keys;
};
struct PendingChangedPayload {
  std::uint32_t pendingCount = 0;
};
struct PendingRequestsPayload {
  std::vector<std::string> requests;  // each value as compact JSON text
};
struct EmergencyStopPayload {
  bool active = false;
};

template <typename Record>
using ParseResult = Result<Record, std::string>;

ParseResult<ConnectionStatePayload> parse_connection_state_payload(std::string_view json);
ParseResult<ServiceEventPayload> parse_service_event_payload(std::string_view json);
ParseResult<StateChangedPayload> parse_state_changed_payload(std::string_view json);
ParseResult<PendingChangedPayload> parse_pending_changed_payload(std::string_view json);
ParseResult<PendingRequestsPayload> parse_pending_requests_payload(std::string_view json);
ParseResult<EmergencyStopPayload> parse_emergency_stop_payload(std::string_view json);

}  // namespace quill::ui_lib
