// The service's UI request dispatcher: looks a request's method up in the
// method table and runs its operation under its error group's guard. The
// program installs it in the runtime (ServiceRuntime::SetUiRequestServer).
#pragma once

#include "common/raw_payload.h"

namespace quill {

class ServiceRuntime;
namespace ui {
struct Envelope;
}

// Serves `request` into `response` (success, message) and `rawPayload`.
// False when no method has the request's name. On the asking session's
// reader thread; sessions call it in parallel.
bool ServeUiRequest(ServiceRuntime& runtime, const ui::Envelope& request, ui::Envelope& response,
                    RawPayload& rawPayload);

}  // namespace quill
