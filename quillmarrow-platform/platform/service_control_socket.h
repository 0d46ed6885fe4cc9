// The reader of the messages quillhost sends a service process's dispatcher
// on its own (host_protocol.md, "Requests and replies"), on one parsed frame;
// the dispatcher's connection (service_control_socket.cc) and the fuzz
// target share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill::platform {

// {"op":"startService","name","arguments"}: run the service's entry.
struct StartServiceMessage {
  std::u16string name;
  std::vector<std::u16string> arguments;
};

// {"op":"control","name","token","control","eventType","data"}: deliver a
// control; the answer goes back as controlDone with the token.
struct ServiceControlMessage {
  std::u16string name;
  std::uint64_t token = 0;
  std::uint32_t control = 0;
  std::uint32_t eventType = 0;
  std::vector<std::uint8_t> data;
};

using DispatcherMessage = std::variant<StartServiceMessage, ServiceControlMessage>;

// Nothing for any other op or a field missing or mistyped (a name or an
// argument that is not a UTF-8 string, data that is not hex). Arguments that
// are not an array read as none; missing data as empty.
std::optional<DispatcherMessage> ReadDispatcherMessage(const nlohmann::json& message);

}  // namespace quill::platform
