#include "address_metadata/name_record.h"

namespace quill {

IpMetadataRecord MakeNameRecord(const IpAddressKey& key, NameRecordFields fields, std::int64_t now,
                                std::int64_t expiresAt) {
  IpMetadataRecord record;
  record.addressFamily = key.addressFamily;
  record.address = key.address;
  record.name = std::move(fields.name);
  record.normalizedName = std::move(fields.normalizedName);
  record.source = fields.source;
  record.recordType = fields.recordType;
  record.confidence = fields.confidence;
  record.firstSeen = now;
  record.lastSeen = now;
  record.expiresAt = expiresAt;
  record.hitCount = 1;
  return record;
}

}  // namespace quill
