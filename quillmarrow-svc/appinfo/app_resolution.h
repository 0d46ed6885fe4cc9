// One application's metadata derived from its work item: its kind, names,
// version texts, package identity, signature state and icon token. Stores
// nothing; the resolver calls it under its resolve lock.
#pragma once

#include <string_view>

#include "appinfo/packaged_app_info.h"
#include "database/app_metadata_record.h"

namespace quill {

// The package folder an executable lies in, with its family and full name
// and its logo. Empty unless the folder is the install location the package
// manager reports for that package: a look-alike folder elsewhere earns no
// package identity (nor the package's signature).
PackagedAppInfo PackageContextForExecutable(std::u16string_view imagePath);

// A new record for the item (Unix seconds now). Failures while the kind is
// worked out become metadataStatus "failed" with the text in lastError;
// earlier ones leave as exceptions.
AppMetadataRecord ResolveApp(const AppMetadataWorkItem& workItem, bool checkSignature);

}  // namespace quill
