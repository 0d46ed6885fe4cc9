// The processes running on the machine, as the temporary grants' exit watch
// sees them: image path and the identity their token gives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database/app_metadata_record.h"

namespace quill {

struct RunningProcess {
  std::u16string imagePath;  // lower case
  // Empty for a path identity, the SID text for a service or package
  // identity; absent when the token could not be read or resolved.
  std::optional<std::u16string> identitySid;
};

// Every process that can be opened and named; those whose token cannot be
// read carry no identity. Empty when the enumeration fails.
std::vector<RunningProcess> ScanRunningProcesses();

// Whether a process runs as one of the members: the same lower-cased path,
// and an unknown identity, a path identity for a member without SID, or the
// member's SID (ignoring case).
bool AnyMemberRunning(const std::vector<AppMetadataRecord>& members, const std::vector<RunningProcess>& processes);

}  // namespace quill
