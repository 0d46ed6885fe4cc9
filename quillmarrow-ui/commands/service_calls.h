// The last step every service-backed body shares: one request through the
// service seam and its outcome, handed back unchanged. Nothing is parsed,
// retried or logged.
#pragma once

#include <string>

#include "commands/command_types.h"
#include "commands/service_requests.h"

namespace quill::ui_lib::commands {

// The reply's message text as the service wrote it, or the failure sentence
// of the client or the service ("Service returned an unexpected raw
// payload." for a reply that carries bytes).
CommandOutcome json_request(ServiceRequests& service, const std::string& method, const std::string& body);

// The reply's raw payload once it is a well-formed overview traffic frame
// ("QMOV"); its message text is ignored. Fails with the client's sentence or
// "invalid Overview traffic payload size" / "invalid Overview traffic payload".
CommandOutcome overview_frame_request(ServiceRequests& service, const std::string& method, const std::string& body);

}  // namespace quill::ui_lib::commands
