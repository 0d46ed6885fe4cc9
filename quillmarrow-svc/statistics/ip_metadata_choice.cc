#include "statistics/ip_metadata_choice.h"

#include <unordered_set>

#include "common/dns_name.h"

namespace quill {

const IpMetadataEntry* BestIpMetadataRow(const std::vector<IpMetadataEntry>& rows, std::int64_t now) {
  const IpMetadataEntry* firstNamed = nullptr;
  for (const IpMetadataEntry& row : rows) {
    if (row.name.empty()) continue;
    if (row.expiresAt == 0 || row.expiresAt > now) return &row;
    if (firstNamed == nullptr) firstNamed = &row;
  }
  return firstNamed;
}

std::vector<std::string> DistinctIpMetadataNames(const std::vector<IpMetadataEntry>& rows) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const IpMetadataEntry& row : rows) {
    if (!seen.insert(NormalizeDnsName(row.name)).second) continue;
    names.push_back(row.name);
  }
  return names;
}

}  // namespace quill
