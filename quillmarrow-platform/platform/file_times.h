// The times the file system keeps for a file.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

// GetFileAttributesExW's last write time as FILETIME (100 ns since
// 1601-01-01 UTC), of the path itself (a link is not followed). The volume
// table's path errors, ERROR_FILE_NOT_FOUND when it is missing.
Win32Error QueryLastWriteTime(std::u16string_view path, std::int64_t& fileTime);

// The size and last write time of what the path names, a link followed (a
// handle's GetFileSizeEx and GetFileTime). Errors as above.
Win32Error QueryFileSizeAndWriteTime(std::u16string_view path, std::uint64_t& size, std::int64_t& fileTime);

}  // namespace quill::platform
