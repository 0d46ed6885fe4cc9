#include "lib/argument_reader.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>


namespace quill::ui_lib {

namespace {

using json = nlohmann::json;
using Reading = Result<ArgValue, std::string>;

const char* expected_name(ArgType type) {
  switch (type) {
    case ArgType::Boolean:
    case ArgType::OptionalBoolean:
      return "a boolean";
    case ArgType::Int64:
      return "i64";
    case ArgType::UInt64:
      return "u64";
    case ArgType::UInt32:
    case ArgType::OptionalUInt32:
      return "u32";
    case ArgType::Text:
    case ArgType::OptionalText:
      return "a string";
    case ArgType::Int64List:
    case ArgType::UInt64List:
      return "a sequence";
    case ArgType::Record:
      return "a record";
  }
  return "a value";
}

bool is_optional(const ArgSpec& spec) {
  switch (spec.type) {
    case ArgType::OptionalBoolean:
    case ArgType::OptionalText:
    case ArgType::OptionalUInt32:
      return true;
    case ArgType::Record: {
      const RecordReader* reader = find_record_reader(spec.record ? spec.record : "");
      return reader != nullptr && reader->optional;
    }
    default:
      return false;
  }
}

std::string out_of_range(const json& value, const char* expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

Reading read_signed(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return Reading::Ok(value.get<std::int64_t>());
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Reading::Ok(static_cast<std::int64_t>(value.get<std::uint64_t>()));
    }
    return Reading::Fail(out_of_range(value, "i64"));
  }
  return Reading::Fail(invalid_type(value, "i64"));
}

Reading read_unsigned(const json& value, std::uint64_t max, const char* expected) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > max) return Reading::Fail(out_of_range(value, expected));
    return Reading::Ok(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return Reading::Fail(out_of_range(value, expected));
  return Reading::Fail(invalid_type(value, expected));
}

template <typename Element>
Reading read_list(const json& value, bool isSigned) {
  if (!value.is_array()) return Reading::Fail(invalid_type(value, "a sequence"));
  std::vector<Element> out;
  out.reserve(value.size());
  for (const json& element : value) {
    Reading read = isSigned ? read_signed(element)
                            : read_unsigned(element, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!read.ok()) return read;
    if (isSigned) {
      out.push_back(static_cast<Element>(std::get<std::int64_t>(read.value())));
    } else {
      out.push_back(static_cast<Element>(std::get<std::uint64_t>(read.value())));
    }
  }
  return Reading::Ok(std::move(out));
}

Reading read_record(const ArgSpec& spec, const json& value) {
  if (const RecordReader* reader = find_record_reader(spec.record ? spec.record : "")) {
    Result<json, std::string> read = reader->read(value);
    if (!read.ok()) return Reading::Fail(std::move(read.error()));
    return Reading::Ok(read.value().dump());
  }
  return Reading::Ok(value.dump());
}

// A present, non-null value (or null for a required argument) against its type.
Reading read_value(const ArgSpec& spec, const json& value) {
  switch (spec.type) {
    case ArgType::Boolean:
    case ArgType::OptionalBoolean:
      if (value.is_boolean()) return Reading::Ok(value.get<bool>());
      return Reading::Fail(invalid_type(value, "a boolean"));
    case ArgType::Int64:
      return read_signed(value);
    case ArgType::UInt64:
      return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgType::UInt32:
    case ArgType::OptionalUInt32: {
      Reading read = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
      if (!read.ok()) return read;
      return Reading::Ok(static_cast<std::uint32_t>(std::get<std::uint64_t>(read.value())));
    }
    case ArgType::Text:
    case ArgType::OptionalText:
      if (value.is_string()) return Reading::Ok(value.get<std::string>());
      return Reading::Fail(invalid_type(value, "a string"));
    case ArgType::Int64List:
      return read_list<std::int64_t>(value, true);
    case ArgType::UInt64List:
      return read_list<std::uint64_t>(value, false);
    case ArgType::Record:
      return read_record(spec, value);
  }
  return Reading::Fail(invalid_type(value, expected_name(spec.type)));
}

std::string argument_error(const std::string& command, const char* key, const std::string& reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
      return fmt::format("string {}", value.dump());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& found, const std::string& expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

Result<CommandArgs, std::string> read_command_arguments(const std::string& command, std::span<const ArgSpec> specs,
                                                        const std::string& argsJson) {
  using Out = Result<CommandArgs, std::string>;
  CommandArgs args;
  if (specs.empty()) return Out::Ok(std::move(args));
  const json object = json::parse(argsJson, nullptr, false);
  if (!object.is_object()) {
    return Out::Fail(argument_error(
        command, specs.front().key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                    specs.front().key)));
  }
  for (const ArgSpec& spec : specs) {
    auto found = object.find(spec.key);
    const bool absent = found == object.end() || found->is_null();
    if (absent && is_optional(spec)) {
      args.set(spec.key, std::monostate{});
      continue;
    }
    if (found == object.end()) {
      return Out::Fail(argument_error(command, spec.key,
                                      fmt::format("command {} missing required key {}", command, spec.key)));
    }
    Reading read = read_value(spec, *found);
    if (!read.ok()) return Out::Fail(argument_error(command, spec.key, read.error()));
    args.set(spec.key, std::move(read.value()));
  }
  return Out::Ok(std::move(args));
}

}  // namespace quill::ui_lib
