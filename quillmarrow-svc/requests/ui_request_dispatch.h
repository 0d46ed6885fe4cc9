// The service's UI request dispatcher: looks a request's method up in the
// method table and runs its operation under its error group's guard. The
// program installs it in the runtime (ServiceRuntime::SetUiRequestServer).
#pragma once

#include <cstdint>
#include <vector>

namespace quill {

class ServiceRuntime;
namespace ui {
struct Envelope;
}

// Serves `request` into `response` (success, message) and `rawPayload`.
// False when no method has the request's name. On the asking session's
// reader thread; sessions call it in parallel.
bool ServeUiRequest(ServiceRuntime& runtime, const ui::Envelope& request, ui::Envelope& response,
                    std::vector<std::uint8_t>& rawPayload);

}  // namespace quill
