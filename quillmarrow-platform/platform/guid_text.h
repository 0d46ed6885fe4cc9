// GUIDs in the platform's registry text form: braces, upper-case hexadecimal,
// 38 characters ("{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A60}").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/guid.h"

namespace quill::platform {

// StringFromGUID2.
std::string GuidToText(const Guid& guid);
// CLSIDFromString of the registry form; hex digits of either case. Nothing
// for any other text.
std::optional<Guid> GuidFromText(std::string_view text);

}  // namespace quill::platform
