// The desktop program's service client library in a process of its own,
// driven line by line from standard input by the end-to-end tests:
//
//   state                 -> state <connection-state JSON>
//   call <method> <body>  -> result ok <text as a JSON string> | result error <text as a JSON string>
//   probe                 -> probe ok | probe refused <text>   (open the pipe and check its server)
//   repeat <method>       -> the first failure of back-to-back calls, as a result line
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

int Impostor() {
  platform::PipeHandle instance;
  const platform::Win32Error created = platform::CreateNamedPipe(
      platform::Utf8ToUtf16(ui_lib::kServicePipeName), platform::PIPE_ACCESS_DUPLEX, platform::PIPE_TYPE_BYTE,
      platform::PIPE_UNLIMITED_INSTANCES, 0, 0, 0, u"", &instance);
  if (created != platform::ERROR_SUCCESS) {
    Print("failed " + std::to_string(created));
    return 1;
  }
  platform::Event connected(platform::EventReset::Manual);
  platform::Overlapped overlapped;
  overlapped.event = &connected;
  instance.Connect(&overlapped);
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
