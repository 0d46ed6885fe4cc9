#include "commands/service_calls.h"

#include "service_client/overview_payload.h"

namespace quill::ui_lib::commands {

CommandOutcome json_request(ServiceRequests& service, const std::string& method, const std::string& body) {
  Result<std::string, std::string> reply = service.call(method, body);
  if (!reply.ok()) return CommandOutcome::Failure(std::move(reply.error()));
  return CommandOutcome::ServiceJson(std::move(reply.value()));
}

CommandOutcome overview_frame_request(ServiceRequests& service, const std::string& method, const std::string& body) {
  Result<ServiceFrame, std::string> reply = service.send_request(method, body);
  if (!reply.ok()) return CommandOutcome::Failure(std::move(reply.error()));
  std::vector<std::uint8_t>& payload = reply.value().rawPayload;
  if (auto invalid = service_client::validate_overview_payload(payload)) {
    return CommandOutcome::Failure(std::move(invalid->text));
  }
  return CommandOutcome::Binary(std::move(payload));
}

}  // namespace quill::ui_lib::commands
