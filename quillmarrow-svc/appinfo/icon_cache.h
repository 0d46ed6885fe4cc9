// The PNG icon cache of the service data folder (icons\apps): building an
// application's token with its small sizes, rendering other sizes on
// demand, reading cached files and removing a superseded token's files.
//
// Threads: BuildAppIconToken runs under the resolver's resolve lock and
// writes only files of a token not yet stored; EnsureIconPng holds the
// process-wide icon lock for its whole run; reads need no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/app_metadata_record.h"

namespace quill {

// The application's icon token. When the stored token's files exist and
// the application's source fingerprint is unchanged, the stored token
// itself (nothing is rendered). Otherwise "app:{id}:{revision + 1}" with the
// 16, 24 and 48 pixel files rendered from workItem.path (record.iconRevision
// and iconUpdatedTime set), or the default token when none renders. Throws
// std::filesystem::filesystem_error ("create_directories") when the cache
// folder cannot be made.
std::string BuildAppIconToken(const AppMetadataWorkItem& workItem, AppMetadataRecord& record);

// Renders the (token, size) file from the record's icon source when it is
// missing or unusable; whether a usable file is there afterwards.
bool EnsureIconPng(const AppMetadataRecord& record, std::string_view token, std::int32_t size);

// The bytes of a usable cache file; plain names only in the sizes 32, 64,
// 128 and 256 (a size is raised to the next of them).
std::optional<std::string> ReadCachedIconPng(std::string_view token, std::int32_t size, bool plainName);

// Deletes every cache file of an application token (each size, both
// namings); missing files are fine.
void RemoveIconFiles(std::string_view token);

}  // namespace quill
