// Stand-in for the service-backed command bodies until they are built: two
// of them, enough for the end-to-end test's round trip through the bridge
// to the service. The program links the real bodies instead once they
// exist.
#include "commands/service_commands.h"

namespace quill::ui_lib {

const std::vector<ServiceCommandEntry>& service_command_entries() {
  static const std::vector<ServiceCommandEntry> entries = {
      {"get_service_connection_state", {}, OutcomeKind::Record,
       [](ServiceRequests& service, const CommandArgs&) {
         return CommandOutcome::RecordJson(service.connection_state().to_json());
       }},
      {"get_emergency_stop", {}, OutcomeKind::ServiceJson,
       [](ServiceRequests& service, const CommandArgs&) {
         Result<std::string, std::string> reply = service.call("firewall.get_emergency_stop", "{}");
         return reply.ok() ? CommandOutcome::ServiceJson(reply.value()) : CommandOutcome::Failure(reply.error());
       }},
  };
  return entries;
}

}  // namespace quill::ui_lib
