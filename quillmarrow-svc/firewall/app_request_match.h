// Which application record a held request belongs to.
#pragma once

#include <span>

#include "database/app_metadata_record.h"
#include "firewall/app_fw_request.h"

namespace quill {

// The first record (in list order) whose path equals the request's image
// path ignoring case and whose identity matches the request's: a service
// record one of its service SIDs, a package record its package SID, another
// record with a SID its user SID, a record without a SID (or of type
// "none") a request with neither service nor package SIDs. Null when none.
const AppMetadataRecord* FindAppForRequest(std::span<const AppMetadataRecord> applications,
                                           const AppFwRequest& request);

// The request's record's identity, or 0 without a record.
std::int64_t RequestIdentity(std::span<const AppMetadataRecord> applications, const AppFwRequest& request);

}  // namespace quill
