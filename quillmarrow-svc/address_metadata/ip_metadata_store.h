// Where the address-metadata resolver keeps what it learns: the two calls it
// makes of the database, behind an interface so that a test can count the
// writes. AppDbIpMetadataStore forwards them to AppDb.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ip_address_key.h"
#include "database/ip_metadata_record.h"

namespace quill {

class AppDb;

class IpMetadataStore {
 public:
  virtual ~IpMetadataStore() = default;
  // AppDb::UpsertIpMetadata: whether a row changed; throws on failure.
  virtual bool UpsertIpMetadata(const std::vector<IpMetadataRecord>& records) = 0;
  // AppDb::HasFreshIpMetadata at `now` (Unix seconds); throws on failure.
  virtual bool HasFreshIpMetadata(const IpAddressKey& key, std::int64_t now) = 0;
};

class AppDbIpMetadataStore final : public IpMetadataStore {
 public:
  explicit AppDbIpMetadataStore(AppDb& database) : database_(database) {}
  bool UpsertIpMetadata(const std::vector<IpMetadataRecord>& records) override;
  bool HasFreshIpMetadata(const IpAddressKey& key, std::int64_t now) override;

 private:
  AppDb& database_;
};

}  // namespace quill
