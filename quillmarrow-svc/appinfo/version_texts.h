// The version-resource texts of an executable (product, company,
// description, file version, original file name) for application
// metadata. Stateless; any thread; never throws for Windows failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/app_metadata_record.h"

namespace quill {

// Fills productName, companyName, description, fileVersion and
// originalFileName from the first translation the file lists (0409/04B0
// without a table); a text the file lacks leaves its field as it was.
void ReadVersionInfo(std::u16string_view path, AppMetadataRecord& record);

// "\StringFileInfo\{language}{codePage}\{name}" of the block, cut at its
// first terminator and at the block's end; nothing when absent or empty.
std::optional<std::u16string> QueryVersionString(std::string_view block, std::uint16_t language,
                                                 std::uint16_t codePage, std::u16string_view name);

}  // namespace quill
