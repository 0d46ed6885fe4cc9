// The applications that held requests can belong to, read by path.
#pragma once

#include <span>
#include <vector>

#include "database/app_db.h"
#include "database/app_metadata_record.h"
#include "firewall/app_fw_request.h"

namespace quill {

// The visible applications whose path is one of the requests' image paths
// (ignoring case), those of one path most recently updated first: the list
// FindAppForRequest looks in, however many applications are known.
std::vector<AppMetadataRecord> ApplicationsOfRequests(AppDb& database, std::span<const AppFwRequest> requests);

}  // namespace quill
