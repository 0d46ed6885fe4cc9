// The UI request methods the service serves: each name with the error group
// that guards its operation and the operation itself. The dispatcher
// (ServeUiRequest) looks a request's method up here.
//
// Names are compared byte for byte; every name that begins with "router."
// belongs to the router watch. An entry without an operation is a method
// whose handler this build does not have yet: it is known (the session does
// not call it unknown) but answers with kUnavailableMethodText.
//
// Threads: the table is constant; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/raw_payload.h"

namespace quill {

class ServiceRuntime;
namespace ui {
struct Envelope;
}

// What a method answers: JSON text (or a sentence) for the envelope's
// message, or bytes for the frame's raw payload.
struct UiReply {
  bool success = true;
  std::string message;
  RawPayload rawPayload;
};

// How a group turns an exception of its operation into a failed reply.
enum class UiGuard {
  // Windows errors and standard exceptions, logged at warning with the
  // group's text.
  Logged,
  // Standard exceptions as Logged; a Windows error leaves the dispatcher.
  StandardOnly,
  // Windows errors and standard exceptions, not logged.
  Unlogged,
  // Not logged; a standard exception gives its text, anything else
  // kRouterFailureText.
  Router,
  // Nothing is caught: the operation handles its own failures, or they end
  // the session.
  Unguarded,
};

struct UiErrorGroup {
  UiGuard guard;
  std::string_view logText;  // Logged and StandardOnly only
};

// Serves one request; `request` carries the method and the JSON parameters.
using UiOperation = UiReply (*)(ServiceRuntime& runtime, const ui::Envelope& request);

struct UiMethodEntry {
  std::string_view method;  // "router." stands for the whole prefix
  const UiErrorGroup* group;
  UiOperation operation;  // null: not in this build yet
};

inline constexpr std::string_view kUnavailableMethodText =
    "This Quillmarrow service build does not provide this request yet.";
inline constexpr std::string_view kRouterFailureText = "The router monitoring request could not be completed.";

// The entry serving `method`, or null when no method has that name.
const UiMethodEntry* FindUiMethod(std::string_view method);

}  // namespace quill
