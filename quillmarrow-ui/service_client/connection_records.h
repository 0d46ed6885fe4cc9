// The records the service client hands to the frontend as UI event payloads.
#pragma once

#include <cstdint>
#include <string>

namespace quill::ui_lib {

// "service://connection-state" and the reply of get_service_connection_state.
struct ServiceConnectionState {
  bool connected = false;
  std::string status = "reconnecting";  // "connected" or "reconnecting"
  std::string errorMessage;             // empty when there is none

  // {"connected":..,"status":..,"errorMessage":..}, keys in this order.
  std::string to_json() const;
  bool operator==(const ServiceConnectionState&) const = default;
};

// "service://event": one Event envelope of the service.
struct ServiceEvent {
  std::string method;
  std::string message;  // the event's JSON body, passed on unparsed
  std::uint64_t serverTimeUnixMs = 0;

  // {"method":..,"message":..,"serverTimeUnixMs":..}
  std::string to_json() const;
};

// {"message":text}: the payload of "service://goodbye",
// "service://protocol-error" and "apps://metadata-changed".
std::string serialize_message_payload(const std::string& text);

}  // namespace quill::ui_lib
