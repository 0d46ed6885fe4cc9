// "discards.inspect": classifies the window's discards against the enabled
// noise patterns, applies the discard retention, and reports the window.
// On the asking session's reader thread; database failures are thrown.
#pragma once

#include <string>
#include <string_view>

namespace quill {

class ServiceRuntime;

// "windowSeconds" (default 86400, clamped to 300..172800); "scope": "all"
// classifies every event of the window anew, anything else the pending
// ones only.
std::string HandleDiscardsInspect(ServiceRuntime& runtime, std::string_view json);

}  // namespace quill
