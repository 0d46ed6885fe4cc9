// A service seam that records every request a command body sends and
// answers from a script: each request takes the next scripted reply, and
// once the script is used up a JSON request gets "reply of <method>" and a
// binary one an empty overview traffic frame.
#pragma once

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "binary_replies.h"
#include "commands/service_commands.h"
#include "commands/service_requests.h"

namespace quill::ui_lib::testing {

struct SentRequest {
  std::string method;
  std::string body;
  bool operator==(const SentRequest&) const = default;
};

// For failure messages: the method and the body as sent.
inline void PrintTo(const SentRequest& request, std::ostream* out) { *out << request.method << ' ' << request.body; }

class RecordingService final : public ServiceRequests {
 public:
  using Scripted = Result<ServiceFrame, std::string>;

  void Reply(std::string message) { script_.push_back(Frame(std::move(message), {})); }
  void ReplyBytes(std::vector<std::uint8_t> payload, std::string message = {}) {
    script_.push_back(Frame(std::move(message), std::move(payload)));
  }
  void ReplyPages(const Pages& pages) {
    for (const auto& page : pages) ReplyBytes(page);
  }
  void Refuse(std::string sentence) { script_.push_back(Scripted::Fail(std::move(sentence))); }

  Scripted send_request(const std::string& method, const std::string& body) override {
    sent.push_back({method, body});
    return Next(Frame("", OverviewFrame(0, 0, 0)));
  }

  Result<std::string, std::string> call(const std::string& method, const std::string& body) override {
    sent.push_back({method, body});
    Scripted reply = Next(Frame("reply of " + method, {}));
    if (!reply.ok()) return Result<std::string, std::string>::Fail(std::move(reply.error()));
    return Result<std::string, std::string>::Ok(std::move(reply.value().envelope.message));
  }

  ServiceConnectionState connection_state() const override { return state; }
  void request_reconnect() override { ++reconnects; }

  std::vector<SentRequest> sent;
  ServiceConnectionState state;
  int reconnects = 0;

 private:
  static Scripted Frame(std::string message, std::vector<std::uint8_t> payload) {
    ServiceFrame frame;
    frame.envelope.success = true;
    frame.envelope.message = std::move(message);
    frame.rawPayload = std::move(payload);
    return Scripted::Ok(std::move(frame));
  }

  Scripted Next(Scripted fallback) {
    if (script_.empty()) return fallback;
    Scripted next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  std::deque<Scripted> script_;
};

using Args = std::vector<std::pair<std::string, ArgValue>>;

// The arguments as the registry hands them to a body.
inline CommandArgs Read(const Args& args) {
  CommandArgs read;
  for (const auto& [key, value] : args) read.set(key, value);
  return read;
}

// Runs the entry named `command` as the registry would, after it read `args`.
inline CommandOutcome RunCommand(ServiceRequests& service, const std::string& command, const CommandArgs& args) {
  for (const ServiceCommandEntry& entry : service_command_entries()) {
    if (command == entry.name) return entry.body(service, args);
  }
  ADD_FAILURE() << "no command " << command;
  return CommandOutcome::Failure("no such command");
}

}  // namespace quill::ui_lib::testing
