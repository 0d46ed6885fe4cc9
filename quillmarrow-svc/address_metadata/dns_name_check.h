// The last check of a name before it is stored as address metadata.
#pragma once

#include <string_view>

namespace quill {

// True when `name` (UTF-8, as WideToUtf8 gives it) holds no control
// character (bytes below 0x20 and 0x7F): a name reported with one is not
// stored, so no such byte reaches the database or the UI.
bool IsPrintableDnsName(std::string_view name);

}  // namespace quill
