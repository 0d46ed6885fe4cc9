// The two commands about the connection itself; neither sends a request
// and neither fails.
#include "commands/command_families.h"

namespace quill::ui_lib::commands {
namespace {

CommandOutcome get_service_connection_state(ServiceRequests& service, const CommandArgs&) {
  return CommandOutcome::RecordJson(service.connection_state().to_json());
}

// Drops the pipe ("reconnecting") and asks the connection task for a fresh
// connection.
CommandOutcome reconnect_service(ServiceRequests& service, const CommandArgs&) {
  service.request_reconnect();
  return CommandOutcome::Nothing();
}

}  // namespace

void add_connection_commands(Entries& entries) {
  entries.insert(entries.end(), {
      {"get_service_connection_state", {}, OutcomeKind::Record, get_service_connection_state},
      {"reconnect_service", {}, OutcomeKind::Null, reconnect_service},
  });
}

}  // namespace quill::ui_lib::commands
