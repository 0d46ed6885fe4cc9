// The data URLs the desktop program shows icons from: cached PNG files and
// the built-in SVG pictures of the default tokens. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "database/app_metadata_record.h"

namespace quill {

// RFC 4648 Base64 with padding, no line breaks.
std::string Base64Encode(std::string_view bytes);

// "data:image/png;base64,..." of PNG bytes.
std::string PngDataUrl(std::string_view png);

// "data:image/svg+xml;base64,..." of the token's picture: a gear for
// "default:service", a laptop for "default:system", a crossed document for
// "default:deleted", a window for "default:win32", a bag for
// "default:store", a question mark for every other token.
std::string DefaultIconDataUrl(std::string_view token);
std::string DefaultIconDataUrlForRecord(const AppMetadataRecord& record);

}  // namespace quill
