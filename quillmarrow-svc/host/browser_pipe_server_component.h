// The browser host pipe server in the runtime's slot, with the runtime's
// batch ingest as its request handler.
#pragma once

#include <memory>

#include "host/runtime_components.h"
#include "pipes/browser_host_pipe_server.h"

namespace quill {

std::unique_ptr<BrowserPipeServerComponent> MakeBrowserPipeServerComponent(BrowserHostPipeOptions options = {});

}  // namespace quill
