#include "service_client/connection_records.h"

#include <nlohmann/json.hpp>

namespace quill::ui_lib {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Texts from the service are valid UTF-8; anything else is replaced rather
// than thrown over.
std::string Dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

}  // namespace

std::string ServiceConnectionState::to_json() const {
  return Dump(OrderedJson{{"connected", connected}, {"status", status}, {"errorMessage", errorMessage}});
}

std::string ServiceEvent::to_json() const {
  return Dump(OrderedJson{{"method", method}, {"message", message}, {"serverTimeUnixMs", serverTimeUnixMs}});
}

std::string serialize_message_payload(const std::string& text) { return Dump(OrderedJson{{"message", text}}); }

}  // namespace quill::ui_lib
