#include "address_metadata/dns_event_records.h"

#include <algorithm>
#include <cstring>

#include "address_metadata/dns_name_check.h"
#include "address_metadata/name_record.h"
#include "common/dns_name.h"
#include "common/ip_address_parser.h"
#include "common/text_conversion.h"

namespace quill {
namespace {

constexpr std::uint32_t kTypeA = 1;
constexpr std::uint32_t kTypeAaaa = 28;
constexpr std::uint64_t kNoWireQuery = 0x10;
constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxAddresses = 64;
constexpr std::int64_t kLifetimeSeconds = 300;
constexpr const char* kSource = "dnsQuery";

// Reads the user data front to back; every read checks the length first.
class UserDataReader {
 public:
  explicit UserDataReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::optional<std::u16string> Text() {
    std::u16string text;
    for (;;) {
      if (data_.size() - at_ < 2) return std::nullopt;
      const auto unit = static_cast<char16_t>(data_[at_] | data_[at_ + 1] << 8);
      at_ += 2;
      if (unit == 0) return text;
      text += unit;
    }
  }

  template <typename T>
  std::optional<T> Number() {
    if (data_.size() - at_ < sizeof(T)) return std::nullopt;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(data_[at_ + i]) << (8 * i));
    at_ += sizeof(T);
    return value;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

bool IsWideSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

std::u16string_view TrimWide(std::u16string_view text) {
  while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> AsciiText(std::u16string_view text) {
  std::string out;
  for (const char16_t unit : text) {
    if (unit > 0x7F) return std::nullopt;
    out += static_cast<char>(unit);
  }
  return out;
}

// "type:", optional white space, at most five digits that read 5, then the
// target name: the name, else nothing.
std::optional<std::u16string_view> CnameTarget(std::u16string_view piece) {
  constexpr std::u16string_view kPrefix = u"type:";
  if (!piece.starts_with(kPrefix)) return std::nullopt;
  piece.remove_prefix(kPrefix.size());
  while (!piece.empty() && IsWideSpace(piece.front())) piece.remove_prefix(1);
  std::size_t digits = 0;
  std::uint32_t type = 0;
  while (digits < piece.size() && piece[digits] >= u'0' && piece[digits] <= u'9') {
    type = type * 10 + static_cast<std::uint32_t>(piece[digits] - u'0');
    ++digits;
  }
  if (digits == 0 || digits > 5 || type != 5) return std::nullopt;
  const std::u16string_view target = TrimWide(piece.substr(digits));
  if (target.empty()) return std::nullopt;
  return target;
}

struct QueryAnswers {
  std::u16string canonicalName;
  std::vector<IpAddressKey> addresses;
};

QueryAnswers ReadAnswers(std::u16string_view results) {
  QueryAnswers answers;
  while (answers.addresses.size() < kMaxAddresses && !results.empty()) {
    const std::size_t semicolon = results.find(u';');
    const std::u16string_view piece = TrimWide(results.substr(0, semicolon));
    results = semicolon == std::u16string_view::npos ? std::u16string_view{} : results.substr(semicolon + 1);
    if (const auto target = CnameTarget(piece)) {
      answers.canonicalName = std::u16string(*target);
    } else if (const auto address = ParseWideIpAddress(piece); address && !IsUnspecifiedAddress(*address)) {
      answers.addresses.push_back(*address);
    }
  }
  return answers;
}

}  // namespace

std::optional<DnsQueryCompletedEvent> ParseDnsQueryCompletedEvent(std::span<const std::uint8_t> userData) {
  if (userData.empty()) return std::nullopt;
  UserDataReader reader(userData);
  DnsQueryCompletedEvent event;
  auto name = reader.Text();
  if (!name) return std::nullopt;
  event.queryName = std::move(*name);
  const auto type = reader.Number<std::uint32_t>();
  const auto options = type ? reader.Number<std::uint64_t>() : std::nullopt;
  const auto status = options ? reader.Number<std::uint32_t>() : std::nullopt;
  auto results = status ? reader.Text() : std::nullopt;
  if (!results) return std::nullopt;
  event.queryType = *type;
  event.queryOptions = *options;
  event.queryStatus = *status;
  event.queryResults = std::move(*results);
  return event;
}

std::optional<IpAddressKey> ParseWideIpAddress(std::u16string_view text) {
  const std::optional<std::string> ascii = AsciiText(text);
  if (!ascii) return std::nullopt;
  IpAddressKey key;
  if (const auto ipv4 = ParseIpv4Text(*ascii)) {
    key.addressFamily = 4;
    std::copy(ipv4->begin(), ipv4->end(), key.address.begin());
    return key;
  }
  const auto ipv6 = ParseIpv6Text(*ascii);
  if (!ipv6) return std::nullopt;
  key.addressFamily = 6;
  key.address = *ipv6;
  return MapIpv4MappedKey(key);
}

std::vector<IpMetadataRecord> DnsQueryEventToRecords(const DnsQueryCompletedEvent& event, std::int64_t now) {
  std::vector<IpMetadataRecord> records;
  if (event.queryStatus != 0 || (event.queryType != kTypeA && event.queryType != kTypeAaaa) ||
      (event.queryOptions & kNoWireQuery) != 0) {
    return records;
  }
  const std::u16string_view trimmed = TrimWide(event.queryName);
  const std::string name = WideToUtf8(trimmed);
  const std::string normalized = NormalizeDnsName(name);
  if (normalized.empty() || normalized.size() > kMaxNameLength || !IsPrintableDnsName(name) ||
      ParseWideIpAddress(trimmed)) {
    return records;
  }
  const QueryAnswers answers = ReadAnswers(event.queryResults);
  const std::string canonical = WideToUtf8(answers.canonicalName);
  const std::string canonicalNormalized = NormalizeDnsName(canonical);
  const bool distinct = !canonicalNormalized.empty() && canonicalNormalized != normalized &&
                        canonicalNormalized.size() <= kMaxNameLength && IsPrintableDnsName(canonical);
  for (const IpAddressKey& address : answers.addresses) {
    const char* addressType = address.addressFamily == 4 ? "A" : "AAAA";
    const std::int64_t expiresAt = now + kLifetimeSeconds;
    if (!distinct) {
      records.push_back(MakeNameRecord(address, {name, normalized, kSource, addressType, 92}, now, expiresAt));
      continue;
    }
    records.push_back(MakeNameRecord(address, {name, normalized, kSource, "CNAME", 92}, now, expiresAt));
    records.push_back(
        MakeNameRecord(address, {canonical, canonicalNormalized, kSource, addressType, 90}, now, expiresAt));
  }
  return records;
}

}  // namespace quill
