// The JSON object of the service's own filter that a discard met: which
// application and decision it stood for while installed.
#pragma once

#include <optional>
#include <string>

#include "database/runtime_filter_attribution.h"

namespace quill {

// "null" without an attribution.
std::string RuntimeFilterAttributionToJson(const std::optional<RuntimeFilterAttribution>& attribution);

}  // namespace quill
