// Version resources: GetFileVersionInfoSizeW, GetFileVersionInfoW and
// VerQueryValueW over the RT_VERSION resource of a PE file
// (platform/pe_resources.h).
//
// The block is the VS_VERSIONINFO tree as the file holds it: nodes of
// wLength, wValueLength, wType (1 text, 0 binary), a NUL-terminated UTF-16
// key, padding to 32 bits, the value, padding, then the children. A query
// walks the path's parts ("\StringFileInfo\040904b0\ProductName",
// "\VarFileInfo\Translation", "\" for the fixed info) by key without regard
// to case, never past a node's own length or the block's end. Stateless;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

// GetFileVersionInfoSizeW: the size of the file's version block, or 0 with
// the reason: the load error of the module (ERROR_FILE_NOT_FOUND,
// ERROR_BAD_EXE_FORMAT, ...) or ERROR_RESOURCE_TYPE_NOT_FOUND when it has
// no version resource.
std::uint32_t GetFileVersionInfoSize(std::u16string_view path, Win32Error* error = nullptr);

// GetFileVersionInfoW: the version block, at most `size` bytes of it (the
// rest of `block` zero-filled up to `size`). False with the error as above.
bool GetFileVersionInfo(std::u16string_view path, std::uint32_t size, std::string& block, Win32Error* error = nullptr);

// VerQueryValueW's answer: where the value starts in the block and its
// length (characters for a text value, bytes for a binary one).
struct VersionValue {
  std::size_t offset = 0;
  std::uint32_t length = 0;
};

// VerQueryValueW: nothing when the path names no node or the block is
// damaged where the walk goes.
std::optional<VersionValue> VerQueryValue(std::string_view block, std::u16string_view subBlock);

}  // namespace quill::platform
