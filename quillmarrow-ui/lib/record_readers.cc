#include "lib/record_readers.h"

#include <fmt/format.h>

#include "lib/argument_reader.h"
#include "lib/notification_request.h"
#include "lib/problem_reporter.h"
#include "tray/tray_labels.h"

namespace quill::ui_lib {

namespace {

using json = nlohmann::json;

Result<json, std::string> read_field(const RecordField& field, const json* value);

RecordRead read_actions(const json& value) {
  if (!value.is_array()) return RecordRead::Fail(invalid_type(value, "a sequence"));
  json out = json::array();
  for (const json& action : value) {
    RecordRead read = read_record_fields(action, "WindowsNotificationAction", notification_action_fields());
    if (!read.ok()) return read;
    out.push_back(std::move(read.value()));
  }
  return RecordRead::Ok(std::move(out));
}

// One field's value; `value` is null when the key is missing.
Result<json, std::string> read_field(const RecordField& field, const json* value) {
  if (value == nullptr) {
    if (field.kind == FieldKind::NullableText) return RecordRead::Ok(nullptr);
    if (field.kind == FieldKind::BooleanDefaultFalse) return RecordRead::Ok(false);
    return RecordRead::Fail(fmt::format("missing field `{}`", field.key));
  }
  switch (field.kind) {
    case FieldKind::Text:
      if (value->is_string()) return RecordRead::Ok(*value);
      return RecordRead::Fail(invalid_type(*value, "a string"));
    case FieldKind::NullableText:
      if (value->is_string() || value->is_null()) return RecordRead::Ok(*value);
      return RecordRead::Fail(invalid_type(*value, "a string"));
    case FieldKind::Boolean:
    case FieldKind::BooleanDefaultFalse:
      if (value->is_boolean()) return RecordRead::Ok(*value);
      return RecordRead::Fail(invalid_type(*value, "a boolean"));
    case FieldKind::ActionList:
      return read_actions(*value);
  }
  return RecordRead::Fail("unknown field kind");
}

const RecordReader kReaders[] = {
    {"TrayLabels", false, [](const json& v) { return read_record_fields(v, "TrayLabels", tray_label_fields()); }},
    {"WindowsNotificationRequest", false,
     [](const json& v) { return read_record_fields(v, "WindowsNotificationRequest", notification_request_fields()); }},
    {"ProblemReportRequest", true,
     [](const json& v) { return read_record_fields(v, "ProblemReportRequest", problem_report_fields()); }},
};

}  // namespace

RecordRead read_record_fields(const json& value, const char* name, std::span<const RecordField> fields) {
  json out = json::object();
  if (value.is_object()) {
    for (const RecordField& field : fields) {
      auto found = value.find(field.key);
      Result<json, std::string> read = read_field(field, found == value.end() ? nullptr : &*found);
      if (!read.ok()) return read;
      out[field.key] = std::move(read.value());
    }
    return RecordRead::Ok(std::move(out));
  }
  if (value.is_array()) {
    if (value.size() != fields.size()) {
      return RecordRead::Fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                                          name, fields.size()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      Result<json, std::string> read = read_field(fields[i], &value[i]);
      if (!read.ok()) return read;
      out[fields[i].key] = std::move(read.value());
    }
    return RecordRead::Ok(std::move(out));
  }
  return RecordRead::Fail(invalid_type(value, fmt::format("struct {}", name)));
}

const RecordReader* find_record_reader(const std::string& name) {
  for (const RecordReader& reader : kReaders) {
    if (name == reader.name) return &reader;
  }
  return nullptr;
}

}  // namespace quill::ui_lib
