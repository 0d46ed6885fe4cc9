// The desktop program's service client library in a process of its own,
// driven line by line from standard input by the end-to-end tests:
//
//   state                 -> state <connection-state JSON>
//   call <method> <body>  -> result ok <text as a JSON string> | result error <text as a JSON string>
//   probe                 -> probe ok | probe refused <text>   (open the pipe and check its server)
//   repeat <method>       -> the first failure of back-to-back calls, as a result line
//   command <name> <args> -> command ok <outcome> | command error <text as a JSON string>
//                            (runs the service-backed command's body with the arguments of the JSON
//                            object <args>; the outcome is json <text as a JSON string>, record
//                            <object>, null, or bytes <size> <first four bytes>)
//
// Every UI event the client emits is written as "event <name> <payload>".
// With --impostor it serves the service's pipe name instead and prints
// "serving" once it listens, so the tests can show a server that is not
// the service.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/service_commands.h"
#include "pipe_io/server_identity.h"
#include "platform/named_pipe.h"
#include "platform/text.h"
#include "service_client/service_client.h"

namespace {

namespace ui_lib = quill::ui_lib;
namespace platform = quill::platform;

std::mutex output;

void Print(const std::string& line) {
  std::lock_guard lock(output);
  std::cout << line << std::endl;
}

std::string Quoted(const std::string& text) { return nlohmann::json(text).dump(); }

platform::Win32Error CreateImpostorInstance(platform::PipeHandle* instance) {
  return platform::CreateNamedPipe(platform::Utf8ToUtf16(ui_lib::kServicePipeName), platform::PIPE_ACCESS_DUPLEX,
                                   platform::PIPE_TYPE_BYTE, platform::PIPE_UNLIMITED_INSTANCES, 0, 0, 0, u"",
                                   instance);
}

// Every client gets an instance of its own, so the tests' probe is never
// kept out by the library client's own reconnect attempts. Connected
// instances stay open for the life of the process.
int Impostor() {
  platform::PipeHandle listening;
  const platform::Win32Error created = CreateImpostorInstance(&listening);
  if (created != platform::ERROR_SUCCESS) {
    Print("failed " + std::to_string(created));
    return 1;
  }
  std::thread([first = std::move(listening)]() mutable {
    std::vector<platform::PipeHandle> connected;
    platform::PipeHandle next = std::move(first);
    for (;;) {
      next.Connect(nullptr);
      connected.push_back(std::move(next));
      if (CreateImpostorInstance(&next) != platform::ERROR_SUCCESS) return;
    }
  }).detach();
  Print("serving");
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

void Probe() {
  auto pipe = ui_lib::service_client::open_service_pipe(ui_lib::kServicePipeName);
  if (!pipe.ok()) {
    Print("probe failed " + pipe.error().text);
    return;
  }
  const std::optional<ui_lib::IoError> refused = ui_lib::verify_pipe_server(pipe.value()->Handle());
  Print(refused ? "probe refused " + refused->text : "probe ok");
}

// The arguments as the shell's registry reads them; this driver trusts its
// test to send each one with its declared type.
ui_lib::CommandArgs ReadArgs(const ui_lib::ServiceCommandEntry& entry, const nlohmann::json& object) {
  using ui_lib::ArgType;
  ui_lib::CommandArgs args;
  for (const ui_lib::ArgSpec& spec : entry.args) {
    const nlohmann::json value = object.value(spec.key, nlohmann::json());
    if (value.is_null()) continue;
    switch (spec.type) {
      case ArgType::Boolean:
      case ArgType::OptionalBoolean: args.set(spec.key, value.get<bool>()); break;
      case ArgType::Int64: args.set(spec.key, value.get<std::int64_t>()); break;
      case ArgType::UInt64: args.set(spec.key, value.get<std::uint64_t>()); break;
      case ArgType::UInt32:
      case ArgType::OptionalUInt32: args.set(spec.key, value.get<std::uint32_t>()); break;
      case ArgType::Text:
      case ArgType::OptionalText: args.set(spec.key, value.get<std::string>()); break;
      case ArgType::Int64List: args.set(spec.key, value.get<std::vector<std::int64_t>>()); break;
      case ArgType::UInt64List: args.set(spec.key, value.get<std::vector<std::uint64_t>>()); break;
      case ArgType::Record: args.set(spec.key, value.dump()); break;
    }
  }
  return args;
}

std::string OutcomeLine(const ui_lib::CommandOutcome& outcome) {
  if (!outcome.ok) return "command error " + Quoted(outcome.text);
  switch (outcome.kind) {
    case ui_lib::OutcomeKind::ServiceJson: return "command ok json " + Quoted(outcome.text);
    case ui_lib::OutcomeKind::Record: return "command ok record " + outcome.text;
    case ui_lib::OutcomeKind::Null: return "command ok null";
    case ui_lib::OutcomeKind::Bytes: break;
  }
  const std::size_t shown = std::min<std::size_t>(outcome.bytes.size(), 4);
  return "command ok bytes " + std::to_string(outcome.bytes.size()) + " " +
         std::string(outcome.bytes.begin(), outcome.bytes.begin() + static_cast<std::ptrdiff_t>(shown));
}

void RunCommand(ui_lib::ServiceClient& client, const std::string& name, const std::string& argsJson) {
  for (const ui_lib::ServiceCommandEntry& entry : ui_lib::service_command_entries()) {
    if (name != entry.name) continue;
    ui_lib::ServiceClientRequests requests(client);
    Print(OutcomeLine(entry.body(requests, ReadArgs(entry, nlohmann::json::parse(argsJson)))));
    return;
  }
  Print("command error " + Quoted("no command " + name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--impostor") return Impostor();
  ui_lib::ServiceClient client;
  client.attach_app_handle([](const std::string& name, const std::string& payload) {
    Print("event " + name + " " + payload);
    return std::optional<std::string>();
  });
  client.start_connection_task();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "state") {
      Print("state " + client.connection_state().to_json());
    } else if (command == "call") {
      std::string method;
      words >> method;
      std::string body;
      std::getline(words >> std::ws, body);
      auto result = client.call(method, body);
      Print(result.ok() ? "result ok " + Quoted(result.value()) : "result error " + Quoted(result.error()));
    } else if (command == "command") {
      std::string name;
      words >> name;
      std::string args;
      std::getline(words >> std::ws, args);
      RunCommand(client, name, args.empty() ? "{}" : args);
    } else if (command == "time") {
      // The client's own round trip, the baseline of the desktop program's.
      int count = 0;
      std::string method;
      words >> count >> method;
      const auto started = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        if (!client.call(method, "{}").ok()) break;
      }
      const auto spent = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started);
      Print("timed " + std::to_string(spent.count() / std::max(count, 1)));
    } else if (command == "probe") {
      Probe();
    } else if (command == "repeat") {
      std::string method;
      words >> method;
      for (;;) {
        auto result = client.call(method, "");
        if (!result.ok()) {
          Print("result error " + Quoted(result.error()));
          break;
        }
      }
    }
  }
  return 0;
}
