#include "address_metadata/ip_metadata_store.h"

#include "database/app_db.h"

namespace quill {

bool AppDbIpMetadataStore::UpsertIpMetadata(const std::vector<IpMetadataRecord>& records) {
  return database_.UpsertIpMetadata(records);
}

bool AppDbIpMetadataStore::HasFreshIpMetadata(const IpAddressKey& key, std::int64_t now) {
  return database_.HasFreshIpMetadata(key, now);
}

}  // namespace quill
