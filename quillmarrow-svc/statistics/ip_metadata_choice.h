// Which of an address's stored names a report shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/ip_metadata_records.h"

namespace quill {

// The first of `rows` (best first, as the store lists them) that has a name
// and has not expired at `now` (Unix seconds; expiresAt 0 never expires),
// else the first that has a name, else nothing. Points into `rows`.
const IpMetadataEntry* BestIpMetadataRow(const std::vector<IpMetadataEntry>& rows, std::int64_t now);

// The names of `rows` in their order, each name whose normalized form was
// listed before left out.
std::vector<std::string> DistinctIpMetadataNames(const std::vector<IpMetadataEntry>& rows);

}  // namespace quill
