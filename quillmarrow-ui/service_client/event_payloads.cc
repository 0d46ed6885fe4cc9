#include "service_client/event_payloads.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

#include "service_client/strict_json.h"

namespace quill::ui_lib {
namespace {

using Json = nlohmann::json;

enum class FieldType { Boolean, Text, TextList, Count32, AnyList };

struct Field {
  const char* key;
  FieldType type;
};

bool HasType(const Json& value, FieldType type) {
  switch (type) {
    case FieldType::Boolean: return value.is_boolean();
    case FieldType::Text: return value.is_string();
    case FieldType::TextList:
      return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
    case FieldType::Count32:
      return value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    case FieldType::AnyList: return value.is_array();
  }
  return false;
}

// The record's values in field order, each of its type.
Result<std::vector<Json>, std::string> ReadRecord(std::string_view text, const char* record,
                                                  std::initializer_list<Field> fields) {
  using Outcome = Result<std::vector<Json>, std::string>;
  auto parsed = ParseStrictJson(text, 1);
  if (!parsed.ok()) return Outcome::Fail(std::move(parsed.error()));
  const Json& value = parsed.value();
  std::vector<Json> values;
  if (value.is_array() && value.size() == fields.size()) {
    values.assign(value.begin(), value.end());
  } else if (value.is_object()) {
    for (const Field& field : fields) {
      const auto found = value.find(field.key);
      if (found == value.end()) return Outcome::Fail(std::string("missing field `") + field.key + "`");
      values.push_back(*found);
    }
  } else {
    return Outcome::Fail(std::string("invalid type: expected struct ") + record);
  }
  std::size_t index = 0;
  for (const Field& field : fields) {
    if (!HasType(values[index++], field.type)) {
      return Outcome::Fail(std::string("invalid type of field `") + field.key + "` in struct " + record);
    }
  }
  return Outcome::Ok(std::move(values));
}

template <typename Record, typename Build>
ParseResult<Record> Parse(std::string_view text, const char* name, std::initializer_list<Field> fields, Build build) {
  auto values = ReadRecord(text, name, fields);
  if (!values.ok()) return ParseResult<Record>::Fail(std::move(values.error()));
  return ParseResult<Record>::Ok(build(values.value()));
}

std::vector<std::string> Texts(const Json& list) {
  std::vector<std::string> texts;
  for (const Json& item : list) texts.push_back(item.get<std::string>());
  return texts;
}

}  // namespace

ParseResult<ConnectionStatePayload> parse_connection_state_payload(std::string_view json) {
  return Parse<ConnectionStatePayload>(json, "ConnectionStatePayload", {{"connected", FieldType::Boolean}},
                                       [](const std::vector<Json>& v) { return ConnectionStatePayload{v[0].get<bool>()}; });
}

ParseResult<ServiceEventPayload> parse_service_event_payload(std::string_view json) {
  return Parse<ServiceEventPayload>(
      json, "ServiceEventPayload", {{"method", FieldType::Text}, {"message", FieldType::Text}},
      [](const std::vector<Json>& v) { return ServiceEventPayload{v[0].get<std::string>(), v[1].get<std::string>()}; });
}

ParseResult<StateChangedPayload> parse_state_changed_payload(std::string_view json) {
  return Parse<StateChangedPayload>(
      json, "StateChangedPayload", {{"domain", FieldType::Text}, {"keys", FieldType::TextList}},
      [](const std::vector<Json>& v) { return StateChangedPayload{v[0].get<std::string>(), Texts(v[1])}; });
}

ParseResult<PendingChangedPayload> parse_pending_changed_payload(std::string_view json) {
  return Parse<PendingChangedPayload>(json, "PendingChangedPayload", {{"pendingCount", FieldType::Count32}},
                                      [](const std::vector<Json>& v) {
                                        return PendingChangedPayload{static_cast<std::uint32_t>(v[0].get<std::uint64_t>())};
                                      });
}

ParseResult<PendingRequestsPayload> parse_pending_requests_payload(std::string_view json) {
  return Parse<PendingRequestsPayload>(json, "PendingRequestsPayload", {{"requests", FieldType::AnyList}},
                                       [](const std::vector<Json>& v) {
                                         PendingRequestsPayload payload;
                                         for (const Json& item : v[0]) payload.requests.push_back(item.dump());
                                         return payload;
                                       });
}

ParseResult<EmergencyStopPayload> parse_emergency_stop_payload(std::string_view json) {
  return Parse<EmergencyStopPayload>(json, "EmergencyStopPayload", {{"active", FieldType::Boolean}},
                                     [](const std::vector<Json>& v) { return EmergencyStopPayload{v[0].get<bool>()}; });
}

}  // namespace quill::ui_lib
