// Fallback display names, account names of SIDs and the default icon token
// of an application. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "database/app_metadata_record.h"

namespace quill {

// "Unknown" for an empty path, "System" for "SYSTEM"; else the last
// component after the root (extension kept), or the whole path when that
// is empty.
std::string AppDisplayNameFromPath(std::u16string_view path);

// "DOMAIN\name" (or the name alone) of a SID text; empty when the SID is
// malformed or unknown.
std::u16string AccountNameFromSid(std::u16string_view sid);

// "default:system" for "SYSTEM", "default:service" and "default:store" by SID
// type, "default:win32" for another path, else "default:unknown".
std::string DefaultIconTokenFor(std::u16string_view path, std::string_view sidType);
inline std::string DefaultIconTokenFor(const AppMetadataWorkItem& item) {
  return DefaultIconTokenFor(item.path, item.sidType);
}
inline std::string DefaultIconTokenFor(const AppMetadataRecord& record) {
  return DefaultIconTokenFor(record.path, record.sidType);
}

}  // namespace quill
