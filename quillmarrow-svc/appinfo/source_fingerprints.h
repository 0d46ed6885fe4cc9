// Source fingerprints: the texts that tell the metadata resolver whether an
// application's file changed since its metadata was derived. Every form
// carries the rules version ("v2:" in the file part, "package-context-v1:"
// before a package's), so a row written by older rules is selected once
// and then no longer. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "database/app_metadata_record.h"

namespace quill {

// "system" for "SYSTEM"; "v2:{size}:{last write time}" of an existing file
// (links followed); "v2:" alone when the file is missing or unreadable.
std::string FileSourceFingerprint(std::u16string_view path);

// "package-context-v1:{sid}:{file}", "service:{sid}:{file}" or the file
// fingerprint alone, by SID type.
std::string AppSourceFingerprint(std::u16string_view sid, std::u16string_view path, std::string_view sidType);
inline std::string AppSourceFingerprint(const AppMetadataWorkItem& item) {
  return AppSourceFingerprint(item.sid, item.path, item.sidType);
}

}  // namespace quill
