#include "address_metadata/dns_cache_records.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "address_metadata/dns_name_check.h"
#include "address_metadata/name_record.h"
#include "common/dns_name.h"
#include "common/fnv1a.h"
#include "common/ip_address_key.h"
#include "common/reply_format.h"

namespace quill {
namespace {

constexpr std::int32_t kTypeA = 1;
constexpr std::int32_t kTypeCname = 5;
constexpr std::int32_t kTypeAaaa = 28;

struct NameHash {
  std::size_t operator()(const std::string& name) const {
    return static_cast<std::size_t>(
        Fnv1a64(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())));
  }
};

struct FiledAddress {
  IpAddressKey key;
  std::uint32_t timeToLive = 0;
};

IpMetadataRecord MakeRecord(const IpAddressKey& key, const std::string& name, const char* recordType,
                            std::int32_t confidence, std::int64_t now, std::uint32_t timeToLive) {
  return MakeNameRecord(key, {name, NormalizeDnsName(name), "dnsCache", recordType, confidence}, now,
                        now + static_cast<std::int64_t>(timeToLive));
}

}  // namespace

std::vector<IpMetadataRecord> DnsCacheEntriesToRecords(const std::vector<DnsClientCacheEntry>& entries,
                                                       std::int64_t now) {
  std::vector<IpMetadataRecord> records;
  std::unordered_map<std::string, std::vector<FiledAddress>, NameHash> byName;
  std::vector<const DnsClientCacheEntry*> aliases;
  for (const DnsClientCacheEntry& entry : entries) {
    if (entry.status != 0 || !IsPrintableDnsName(entry.name)) continue;
    if (entry.type == kTypeCname) {
      aliases.push_back(&entry);
      continue;
    }
    if (entry.type != kTypeA && entry.type != kTypeAaaa) continue;
    IpAddressKey key;
    if (!ParseIpAddress(entry.data, key) || IsUnspecifiedAddress(key)) continue;
    key = MapIpv4MappedKey(key);
    if (NormalizeDnsName(entry.name).empty()) continue;
    records.push_back(MakeRecord(key, entry.name, key.addressFamily == 4 ? "A" : "AAAA", 90, now, entry.timeToLive));
    byName[NormalizeDnsName(entry.name)].push_back(FiledAddress{key, entry.timeToLive});
  }
  for (const DnsClientCacheEntry* alias : aliases) {
    const auto target = byName.find(NormalizeDnsName(alias->data));
    if (target == byName.end() || NormalizeDnsName(alias->name).empty()) continue;
    for (const FiledAddress& filed : target->second) {
      std::uint32_t ttl = filed.timeToLive;
      if (alias->timeToLive != 0) ttl = std::min(ttl, alias->timeToLive);
      records.push_back(MakeRecord(filed.key, alias->name, "CNAME", 85, now, ttl));
    }
  }
  return records;
}

}  // namespace quill
