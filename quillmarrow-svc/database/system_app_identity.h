// Whether an application record stands for the System process.
#pragma once

#include "database/app_metadata_record.h"

namespace quill {

// True when identityKind is exactly "system" or the path is exactly "SYSTEM".
bool IsSystemAppIdentity(const AppMetadataRecord& record);

}  // namespace quill
