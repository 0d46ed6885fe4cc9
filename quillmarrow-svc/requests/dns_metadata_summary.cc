#include "requests/dns_metadata_summary.h"

#include <fmt/format.h>

#include "database/app_db.h"

namespace quill {

std::string IpMetadataSummaryJson(AppDb& database) {
  const IpMetadataSummary summary = database.GetIpMetadataSummary();
  return fmt::format(
      "{{\"totalUniqueDomains\":{},\"totalUniqueIpAddresses\":{},\"dnsCacheUniqueDomains\":{},"
      "\"browserUniqueDomains\":{}}}",
      summary.nameCount, summary.addressCount, summary.dnsNameCount, summary.browserNameCount);
}

}  // namespace quill
