// JSON reading for the native side's records: nlohmann-json without
// exceptions, refusing a repeated key where the record's keys stand.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "pipe_io/result.h"

namespace quill::ui_lib {

// Parses `text` (only white space around the value). Keys at nesting depth
// `keyDepth` (1: the members of a top-level object; 2: of the objects in a
// top-level array) must differ within their object. The value, or the
// reader's message.
Result<nlohmann::json, std::string> ParseStrictJson(std::string_view text, int keyDepth);

}  // namespace quill::ui_lib
