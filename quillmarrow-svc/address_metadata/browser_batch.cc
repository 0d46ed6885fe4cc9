#include "address_metadata/browser_batch.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/dns_name.h"
#include "common/ip_address_parser.h"
#include "common/json_text.h"
#include "common/request_json.h"
#include "platform/text.h"

namespace quill {
namespace {

constexpr std::int32_t kBrowserConfidence = 95;
constexpr std::int64_t kBrowserNameLifetimeSeconds = 86400;
constexpr std::size_t kMaxHostNameBytes = 253;

// A lone surrogate escape decodes to bytes that are not UTF-8, and such a
// name must not reach the database or the replies built from it.
bool IsStorableHostName(std::string_view name, std::string_view normalized) {
  if (normalized.empty() || normalized.size() > kMaxHostNameBytes) return false;
  for (char c : normalized) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == ' ' || c == '#' || c == '/' || c == ':' || c == '?' || c == '\\') {
      return false;
    }
  }
  return platform::Utf8ToUtf16Strict(name).has_value();
}

std::optional<IpMetadataRecord> BrowserRecord(std::string_view object, std::int64_t now) {
  const std::string hostname = ReadJsonString(object, "hostname").value_or(std::string());
  const std::string scheme = ReadJsonString(object, "scheme").value_or(std::string());
  const std::string normalized = NormalizeDnsName(hostname);
  if (!IsStorableHostName(hostname, normalized)) return std::nullopt;
  if (!scheme.empty() && scheme != "http" && scheme != "https") return std::nullopt;
  const std::string ip = ReadJsonString(object, "ip").value_or(std::string());
  IpMetadataRecord record;
  if (const auto v4 = ParseIpv4Text(ip)) {
    record.addressFamily = 4;
    std::copy(v4->begin(), v4->end(), record.address.begin());
  } else if (const auto v6 = ParseIpv6Text(ip)) {
    record.addressFamily = 6;
    record.address = *v6;
  } else {
    return std::nullopt;
  }
  // Moved in whole: g++ 12 at -O3 misreads an assignment of the literal.
  record.recordType = std::string(record.addressFamily == 4 ? "A" : "AAAA");
  record.name = hostname;
  record.normalizedName = normalized;
  record.source = std::string("browser");
  record.confidence = kBrowserConfidence;
  record.firstSeen = record.lastSeen = now;
  record.expiresAt = now + kBrowserNameLifetimeSeconds;
  record.hitCount = 1;
  return record;
}

}  // namespace

BrowserBatch ReadBrowserBatch(std::string_view request) {
  BrowserBatch batch;
  std::vector<std::string_view> observations;
  if (!ReadJsonObjectArray(request, "observations", observations)) return batch;
  batch.received = observations.size();
  batch.shape = ReadJsonString(request, "type") == kBrowserBatchType ? BrowserBatchShape::Readable
                                                                     : BrowserBatchShape::UnexpectedType;
  return batch;
}

std::vector<IpMetadataRecord> BrowserNameRecords(std::string_view request, std::int64_t now) {
  std::vector<std::string_view> observations;
  // The reader keeps the objects before an unbalanced end; such a batch has
  // no observations.
  if (!ReadJsonObjectArray(request, "observations", observations)) return {};
  std::vector<IpMetadataRecord> records;
  for (std::string_view object : observations) {
    if (std::optional<IpMetadataRecord> record = BrowserRecord(object, now)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace quill
