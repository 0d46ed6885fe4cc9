#include "address_metadata/address_name_queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "common/dns_name.h"
#include "common/ip_address_key.h"
#include "common/json_text.h"
#include "common/reply_format.h"
#include "common/request_json.h"
#include "common/service_log.h"
#include "database/app_db.h"

namespace quill {
namespace {

constexpr std::int32_t kMaxPageRows = 500;

struct LookupItem {
  std::string ip;
  IpAddressKey key;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
};

IpMetadataListQuery ReadPageQuery(std::string_view json) {
  IpMetadataListQuery query;
  query.nameFilter = NormalizeDnsName(ReadJsonString(json, "nameFilter").value_or(""));
  query.sourceFilter = ReadJsonString(json, "source").value_or("");
  if (query.sourceFilter == "all") query.sourceFilter.clear();
  query.sortKey = ReadJsonString(json, "sortBy").value_or("lastSeen");
  query.ascending = ReadJsonString(json, "sortDirection").value_or("desc") == "asc";
  const std::int64_t offset = ReadJsonInt64(json, "offset").value_or(0);
  query.offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, 0, std::numeric_limits<std::int32_t>::max()));
  const std::int64_t limit = ReadJsonInt64(json, "limit").value_or(kMaxPageRows);
  query.limit = static_cast<std::int32_t>(std::clamp<std::int64_t>(limit, 1, kMaxPageRows));
  return query;
}

std::string PageRowJson(const IpMetadataListRow& row) {
  return fmt::format(
      "{{\"id\":{},\"dnsName\":\"{}\",\"ipAddress\":\"{}\",\"addressFamily\":{},\"source\":\"{}\","
      "\"recordType\":\"{}\",\"firstSeen\":{},\"lastSeen\":{}}}",
      row.id, EscapeJsonString(row.name), EscapeJsonString(FormatIpAddress(row.addressFamily, row.address)),
      row.addressFamily, EscapeJsonString(row.source), EscapeJsonString(row.recordType), row.firstSeen,
      row.lastSeen);
}

std::vector<LookupItem> ReadLookupItems(std::string_view json) {
  std::vector<std::string_view> objects;
  if (!ReadJsonObjectArray(json, "items", objects) || objects.size() > kMaxLookupAddresses) {
    throw std::invalid_argument("items must list at most 256 addresses.");
  }
  std::vector<LookupItem> items;
  items.reserve(objects.size());
  for (const std::string_view object : objects) {
    LookupItem item;
    item.ip = ReadJsonString(object, "ip").value_or("");
    if (!ParseIpAddress(item.ip, item.key)) throw std::invalid_argument("Each item needs a valid IP address.");
    item.key = MapIpv4MappedKey(item.key);
    item.firstSeen = ReadJsonInt64(object, "firstSeen").value_or(0);
    item.lastSeen = ReadJsonInt64(object, "lastSeen").value_or(0);
    items.push_back(std::move(item));
  }
  return items;
}

bool OverlapsWindow(const IpMetadataEntry& row, std::int64_t firstSeen, std::int64_t lastSeen) {
  if (lastSeen <= 0) return true;
  const std::int64_t rowEnd = row.expiresAt > 0 && row.expiresAt > row.lastSeen ? row.expiresAt : row.lastSeen;
  return row.firstSeen <= lastSeen + kLookupWindowSlackSeconds && rowEnd >= firstSeen - kLookupWindowSlackSeconds;
}

}  // namespace

std::string HandleDnsQueryIpMetadata(AppDb& database, std::string_view json) {
  const IpMetadataListQuery query = ReadPageQuery(json);
  const IpMetadataPage page = database.ListIpMetadata(query);
  std::string sources;
  for (const std::string& source : page.sources) {
    if (!sources.empty()) sources += ',';
    sources += fmt::format("\"{}\"", EscapeJsonString(source));
  }
  std::string rows;
  for (const IpMetadataListRow& row : page.rows) {
    if (!rows.empty()) rows += ',';
    rows += PageRowJson(row);
  }
  std::string reply = fmt::format("{{\"totalCount\":{},\"sources\":[{}],\"rows\":[{}]}}", page.totalCount, sources, rows);
  ServiceLog::Info(
      "Serialized DNS metadata; filterLength={} source={} sortBy={} sortDirection={} offset={} limit={} rows={} "
      "totalCount={}",
      query.nameFilter.size(), query.sourceFilter.empty() ? "all" : query.sourceFilter, query.sortKey,
      query.ascending ? "asc" : "desc", query.offset, query.limit, page.rows.size(), page.totalCount);
  return reply;
}

std::vector<IpMetadataEntry> SelectIpNamesForWindow(const std::vector<IpMetadataEntry>& rows,
                                                    std::int64_t firstSeen, std::int64_t lastSeen) {
  std::vector<IpMetadataEntry> kept;
  std::unordered_set<std::string> names;
  for (const IpMetadataEntry& row : rows) {
    if (kept.size() >= kMaxNamesPerAddress) break;
    if (row.name.empty() || !OverlapsWindow(row, firstSeen, lastSeen)) continue;
    if (!names.insert(NormalizeDnsName(row.name)).second) continue;
    kept.push_back(row);
  }
  return kept;
}

std::string HandleDnsLookupIpNames(AppDb& database, std::string_view json) {
  const std::vector<LookupItem> items = ReadLookupItems(json);
  std::unordered_map<IpAddressKey, std::vector<IpMetadataEntry>, IpAddressKeyHasher> stored;
  if (!items.empty()) {
    std::vector<IpAddressKey> keys;
    keys.reserve(items.size());
    for (const LookupItem& item : items) keys.push_back(item.key);
    stored = database.GetIpMetadataForAddresses(keys);
  }
  static const std::vector<IpMetadataEntry> kNone;
  std::string out;
  std::size_t named = 0;
  for (const LookupItem& item : items) {
    const auto found = stored.find(item.key);
    const std::vector<IpMetadataEntry> kept =
        SelectIpNamesForWindow(found == stored.end() ? kNone : found->second, item.firstSeen, item.lastSeen);
    if (!kept.empty()) ++named;
    std::string names;
    for (const IpMetadataEntry& entry : kept) {
      if (!names.empty()) names += ',';
      names += fmt::format("{{\"name\":\"{}\",\"source\":\"{}\",\"recordType\":\"{}\"}}", EscapeJsonString(entry.name),
                           EscapeJsonString(entry.source), EscapeJsonString(entry.recordType));
    }
    if (!out.empty()) out += ',';
    out += fmt::format("{{\"ip\":\"{}\",\"names\":[{}]}}", EscapeJsonString(item.ip), names);
  }
  ServiceLog::Debug("Looked up stored IP names; addresses={} named={}", items.size(), named);
  return fmt::format("{{\"items\":[{}]}}", out);
}

}  // namespace quill
