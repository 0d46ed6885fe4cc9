#include "commands/body_writer.h"

#include "service_client/request_bodies.h"

namespace quill::ui_lib::commands {

void BodyWriter::begin_member(std::string_view key) {
  if (body_.size() > 1) body_ += ',';
  body_ += '"';
  body_ += key;
  body_ += "\":";
}

BodyWriter& BodyWriter::integer(std::string_view key, std::int64_t value) {
  begin_member(key);
  body_ += std::to_string(value);
  return *this;
}

BodyWriter& BodyWriter::unsigned_integer(std::string_view key, std::uint64_t value) {
  begin_member(key);
  body_ += std::to_string(value);
  return *this;
}

BodyWriter& BodyWriter::boolean(std::string_view key, bool value) {
  begin_member(key);
  body_ += value ? "true" : "false";
  return *this;
}

BodyWriter& BodyWriter::text(std::string_view key, std::string_view value) {
  begin_member(key);
  body_ += '"';
  body_ += service_client::escape_json_string(value);
  body_ += '"';
  return *this;
}

template <typename Number>
BodyWriter& BodyWriter::list(std::string_view key, const std::vector<Number>& values) {
  begin_member(key);
  body_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) body_ += ',';
    body_ += std::to_string(values[i]);
  }
  body_ += ']';
  return *this;
}

BodyWriter& BodyWriter::integer_list(std::string_view key, const std::vector<std::int64_t>& values) {
  return list(key, values);
}

BodyWriter& BodyWriter::unsigned_list(std::string_view key, const std::vector<std::uint64_t>& values) {
  return list(key, values);
}

}  // namespace quill::ui_lib::commands
