// The small UI requests that the dispatcher answers itself rather than a
// service area.
#pragma once

#include <string>

namespace quill {

class AppDb;

// "dns.get_ip_metadata_summary": the four address-name counts as one JSON
// object. Throws what the database throws.
std::string IpMetadataSummaryJson(AppDb& database);

}  // namespace quill
