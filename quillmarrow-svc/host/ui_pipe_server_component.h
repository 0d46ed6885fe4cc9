// The UI pipe server in the runtime's slot: the desktop program's pipe, with
// the runtime's request dispatcher installed.
#pragma once

#include <memory>

#include "host/runtime_components.h"
#include "pipes/named_pipe_server.h"

namespace quill {

std::unique_ptr<UiPipeServerComponent> MakeUiPipeServerComponent();
// The same server admitting the clients `admission` admits.
std::unique_ptr<UiPipeServerComponent> MakeUiPipeServerComponent(UiClientAdmission admission);

}  // namespace quill
