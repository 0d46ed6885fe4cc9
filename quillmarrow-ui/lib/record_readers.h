// The readers of the records that frontend commands take (TrayLabels,
// WindowsNotificationRequest, ProblemReportRequest): a JSON object with the
// record's keys (others ignored) or an array of its fields in declaration
// order, read into the object form. Refusals use the JSON reader's texts:
// "missing field `{key}`", "invalid length {n}, expected struct {Name} with
// {count} elements", "invalid type: {found}, expected struct {Name}".
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "pipe_io/result.h"

namespace quill::ui_lib {

enum class FieldKind {
  Text,
  Boolean,
  NullableText,        // a string or null; absent is null
  BooleanDefaultFalse, // a boolean; absent is false, null refused
  ActionList,          // an array of WindowsNotificationAction records
};

struct RecordField {
  const char* key;
  FieldKind kind;
};

using RecordRead = Result<nlohmann::json, std::string>;

RecordRead read_record_fields(const nlohmann::json& value, const char* name, std::span<const RecordField> fields);

struct RecordReader {
  const char* name;
  bool optional;  // absent or null: the argument is absent
  RecordRead (*read)(const nlohmann::json& value);
};

// The reader of a record by name; null for a record the shell does not
// read itself (its body reads it).
const RecordReader* find_record_reader(const std::string& name);

}  // namespace quill::ui_lib
