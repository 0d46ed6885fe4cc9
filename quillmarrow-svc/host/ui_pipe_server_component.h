// The UI pipe server in the runtime's slot: the desktop program's pipe, with
// the runtime's request dispatcher installed.
#pragma once

#include <memory>

#include "host/runtime_components.h"

namespace quill {

std::unique_ptr<UiPipeServerComponent> MakeUiPipeServerComponent();

}  // namespace quill
