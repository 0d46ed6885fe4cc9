// Lists the service-backed commands of quillui's registry with the service
// method each one sends, as one JSON array on standard output:
//   [{"command": ..., "method": ..., "outcome": "json" | "record" | "null" | "bytes",
//     "args": [{"key": ..., "type": ...}]}, ...]
// The method is the one the command's body asks a recording stand-in of the
// service for, given plain arguments of the declared types; a body that
// sends nothing (the connection commands) has the method null.
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/service_commands.h"

namespace {

namespace ui_lib = quill::ui_lib;

class RecordingRequests final : public ui_lib::ServiceRequests {
 public:
  ui_lib::Result<ui_lib::ServiceFrame, std::string> send_request(const std::string& method,
                                                                 const std::string&) override {
    Record(method);
    return ui_lib::Result<ui_lib::ServiceFrame, std::string>::Fail("recorded");
  }
  ui_lib::Result<std::string, std::string> call(const std::string& method, const std::string&) override {
    Record(method);
    return ui_lib::Result<std::string, std::string>::Fail("recorded");
  }
  ui_lib::ServiceConnectionState connection_state() const override { return {}; }
  void request_reconnect() override {}

  const std::optional<std::string>& Method() const { return method_; }

 private:
  void Record(const std::string& method) {
    if (!method_) method_ = method;
  }
  std::optional<std::string> method_;
};

const char* TypeName(ui_lib::ArgType type) {
  using enum ui_lib::ArgType;
  switch (type) {
    case Boolean: return "boolean";
    case Int64: return "int64";
    case UInt64: return "uint64";
    case UInt32: return "uint32";
    case Text: return "text";
    case OptionalBoolean: return "optionalBoolean";
    case OptionalText: return "optionalText";
    case OptionalUInt32: return "optionalUInt32";
    case Int64List: return "int64List";
    case UInt64List: return "uint64List";
    case Record: return "record";
  }
  return "unknown";
}

// Plain values of each type: one id, one item, no optional argument. Texts
// and numbers come in a few candidates, tried in turn until the body sends:
// a body checks some of them (a router operation, a direction, a flow id).
constexpr const char* kTextCandidates[] = {"{}", "status", "ask", "1",
                                           R"([{"ip":"127.0.0.1","firstSeen":0,"lastSeen":0}])"};
constexpr std::uint32_t kNumberCandidates[] = {1, 0};

ui_lib::ArgValue PlainValue(const ui_lib::ArgSpec& spec, const char* text, std::uint32_t number) {
  using enum ui_lib::ArgType;
  switch (spec.type) {
    case Boolean: return false;
    case Int64: return std::int64_t{1};
    case UInt64: return std::uint64_t{1};
    case UInt32: return number;
    case Text:
    case Record: return std::string(text);
    case Int64List: return std::vector<std::int64_t>{1};
    case UInt64List: return std::vector<std::uint64_t>{1};
    case OptionalBoolean:
    case OptionalText:
    case OptionalUInt32: return std::monostate{};
  }
  return std::monostate{};
}

// The method the entry's body sends with some candidate arguments.
std::optional<std::string> MethodOf(const ui_lib::ServiceCommandEntry& entry) {
  for (const char* text : kTextCandidates) {
    for (const std::uint32_t number : kNumberCandidates) {
      ui_lib::CommandArgs args;
      for (const ui_lib::ArgSpec& spec : entry.args) args.set(spec.key, PlainValue(spec, text, number));
      RecordingRequests requests;
      try {
        entry.body(requests, args);
      } catch (const std::exception&) {
        // A body that cannot read these arguments sent nothing.
      }
      if (requests.Method()) return requests.Method();
    }
  }
  return std::nullopt;
}

const char* OutcomeName(ui_lib::OutcomeKind kind) {
  switch (kind) {
    case ui_lib::OutcomeKind::ServiceJson: return "json";
    case ui_lib::OutcomeKind::Record: return "record";
    case ui_lib::OutcomeKind::Null: return "null";
    case ui_lib::OutcomeKind::Bytes: return "bytes";
  }
  return "unknown";
}

}  // namespace

int main() {
  nlohmann::json list = nlohmann::json::array();
  for (const ui_lib::ServiceCommandEntry& entry : ui_lib::service_command_entries()) {
    nlohmann::json specs = nlohmann::json::array();
    for (const ui_lib::ArgSpec& spec : entry.args) specs.push_back({{"key", spec.key}, {"type", TypeName(spec.type)}});
    const std::optional<std::string> method = MethodOf(entry);
    list.push_back({{"command", entry.name},
                    {"method", method ? nlohmann::json(*method) : nlohmann::json(nullptr)},
                    {"outcome", OutcomeName(entry.outcome)},
                    {"args", specs}});
  }
  std::cout << list.dump(2) << std::endl;
  return 0;
}
