// The service-backed commands of the registry: each entry's name, argument
// list, outcome kind and body. Every one runs as a task (off the UI thread:
// its body blocks on the service). The registry reads and checks the
// arguments against `args` before it calls `body`.
#pragma once

#include <vector>

#include "commands/command_types.h"
#include "commands/service_requests.h"

namespace quill::ui_lib {

using ServiceCommandBody = CommandOutcome (*)(ServiceRequests& service, const CommandArgs& args);

struct ServiceCommandEntry {
  const char* name;
  std::vector<ArgSpec> args;
  OutcomeKind outcome;
  ServiceCommandBody body;
};

// In a fixed order; built once.
const std::vector<ServiceCommandEntry>& service_command_entries();

}  // namespace quill::ui_lib
