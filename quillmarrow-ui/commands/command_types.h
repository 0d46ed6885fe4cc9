// What the command registry (the shell) and the command bodies agree on:
// the argument types the registry reads from the frontend's argument object,
// the typed arguments it hands to a body, and the outcome a body returns.
// Qt-free, so the bodies build and test without the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quill::ui_lib {

enum class ArgType {
  Boolean,
  Int64,
  UInt64,
  UInt32,
  Text,
  OptionalBoolean,
  OptionalText,
  OptionalUInt32,
  Int64List,
  UInt64List,
  Record,  // a named record of the shell, read by its own reader
};

struct ArgSpec {
  const char* key;  // camelCase, exactly as the frontend sends it
  ArgType type;
  const char* record = nullptr;  // the record's name for ArgType::Record
};

// An optional argument that is null or missing is std::monostate. A record
// keeps its JSON text; the body that takes it reads it.
using ArgValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, std::uint32_t, std::string,
                              std::vector<std::int64_t>, std::vector<std::uint64_t>>;

// The arguments of one call, already read and checked against the entry's
// ArgSpecs by the registry: a body only asks for keys it declared.
class CommandArgs {
 public:
  void set(const std::string& key, ArgValue value) { values_[key] = std::move(value); }
  const ArgValue& get(const std::string& key) const;

  bool boolean(const std::string& key) const { return std::get<bool>(get(key)); }
  std::int64_t int64(const std::string& key) const { return std::get<std::int64_t>(get(key)); }
  std::uint64_t uint64(const std::string& key) const { return std::get<std::uint64_t>(get(key)); }
  std::uint32_t uint32(const std::string& key) const { return std::get<std::uint32_t>(get(key)); }
  const std::string& text(const std::string& key) const { return std::get<std::string>(get(key)); }
  std::optional<bool> optional_boolean(const std::string& key) const;
  std::optional<std::string> optional_text(const std::string& key) const;
  std::optional<std::uint32_t> optional_uint32(const std::string& key) const;
  const std::vector<std::int64_t>& int64_list(const std::string& key) const {
    return std::get<std::vector<std::int64_t>>(get(key));
  }
  const std::vector<std::uint64_t>& uint64_list(const std::string& key) const {
    return std::get<std::vector<std::uint64_t>>(get(key));
  }

 private:
  std::map<std::string, ArgValue> values_;
};

// What a success resolves the frontend's call with.
enum class OutcomeKind {
  ServiceJson,  // a JSON string holding the service reply's JSON text
  Record,       // a JSON object (its text)
  Null,
  Bytes,        // raw bytes of a validated binary reply
};

struct CommandOutcome {
  bool ok = true;
  OutcomeKind kind = OutcomeKind::Null;
  std::string text;                 // ServiceJson/Record: the JSON text; failure: the sentence
  std::vector<std::uint8_t> bytes;  // Bytes

  static CommandOutcome ServiceJson(std::string json) { return {true, OutcomeKind::ServiceJson, std::move(json), {}}; }
  static CommandOutcome RecordJson(std::string json) { return {true, OutcomeKind::Record, std::move(json), {}}; }
  static CommandOutcome Nothing() { return {true, OutcomeKind::Null, {}, {}}; }
  static CommandOutcome Binary(std::vector<std::uint8_t> data) {
    return {true, OutcomeKind::Bytes, {}, std::move(data)};
  }
  static CommandOutcome Failure(std::string sentence) { return {false, OutcomeKind::Null, std::move(sentence), {}}; }
};

enum class RunMode { Inline, Task };

}  // namespace quill::ui_lib
