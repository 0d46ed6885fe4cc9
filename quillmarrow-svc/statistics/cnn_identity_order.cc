#include "statistics/cnn_identity_order.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "common/reply_format.h"
#include "common/text_conversion.h"
#include "statistics/cnn_identity_labels.h"
#include "statistics/saturating_sum.h"

namespace quill {
namespace {

enum class SortKey {
  AppLabel,
  UserLabel,
  LocalAddress,
  RemoteAddress,
  ReceivedBytes,
  SentBytes,
  Direction,
  Protocol,
  Port,
  ConnectionCount,
  TotalBytes,
};

constexpr std::pair<std::string_view, SortKey> kSortKeys[] = {
    {"app", SortKey::AppLabel},
    {"user", SortKey::UserLabel},
    {"localAddress", SortKey::LocalAddress},
    {"remoteAddress", SortKey::RemoteAddress},
    {"receivedBytes", SortKey::ReceivedBytes},
    {"sentBytes", SortKey::SentBytes},
    {"direction", SortKey::Direction},
    {"protocol", SortKey::Protocol},
    {"port", SortKey::Port},
    {"connectionCount", SortKey::ConnectionCount},
};

SortKey SortKeyOf(std::string_view sortBy) {
  for (const auto& [text, key] : kSortKeys) {
    if (text == sortBy) return key;
  }
  return SortKey::TotalBytes;
}

bool IsTextKey(SortKey key) {
  return key == SortKey::AppLabel || key == SortKey::UserLabel || key == SortKey::LocalAddress ||
         key == SortKey::RemoteAddress;
}

// The row's 32-bit fields compare as the unsigned numbers they stand for.
std::uint64_t Unsigned(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// A row with its sort values worked out once, not in every comparison.
struct SortEntry {
  const CnnIdentityReportRow* row = nullptr;
  std::size_t index = 0;     // position in the report
  std::string text;          // text keys
  std::uint64_t number = 0;  // number keys
  std::uint64_t total = 0;
  std::string sid;  // "user" only
};

std::string TextOf(const CnnIdentityReport& report, const CnnIdentityReportRow& row, SortKey key) {
  switch (key) {
    case SortKey::AppLabel:
      return CnnIdentityAppLabel(report.members, row.appIdentityId);
    case SortKey::UserLabel:
      return CnnIdentityUserLabel(report.userNames, row.userSid);
    case SortKey::LocalAddress:
      return FormatIpAddress(row.addressFamily, row.localAddress);
    case SortKey::RemoteAddress:
      return FormatIpAddress(row.addressFamily, row.remoteAddress);
    default:
      return {};
  }
}

std::uint64_t NumberOf(const CnnIdentityReportRow& row, SortKey key) {
  switch (key) {
    case SortKey::ReceivedBytes:
      return row.inboundBytes;
    case SortKey::SentBytes:
      return row.outboundBytes;
    case SortKey::Direction:
      return Unsigned(row.direction);
    case SortKey::Protocol:
      return Unsigned(row.protocol);
    case SortKey::Port:
      return Unsigned(row.port);
    case SortKey::ConnectionCount:
      return row.connectionCount;
    default:
      return SaturatingAdd(row.inboundBytes, row.outboundBytes);
  }
}

SortEntry EntryOf(const CnnIdentityReport& report, std::size_t index, SortKey key) {
  const CnnIdentityReportRow& row = report.rows[index];
  SortEntry entry;
  entry.row = &row;
  entry.index = index;
  if (IsTextKey(key)) {
    entry.text = TextOf(report, row, key);
  } else {
    entry.number = NumberOf(row, key);
  }
  entry.total = SaturatingAdd(row.inboundBytes, row.outboundBytes);
  if (key == SortKey::UserLabel) entry.sid = WideToUtf8(row.userSid);
  return entry;
}

template <typename T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// std::string compares as unsigned bytes, a shorter prefix first.
int CompareEntries(const SortEntry& a, const SortEntry& b, SortKey key) {
  int e = IsTextKey(key) ? Compare(a.text, b.text) : Compare(a.number, b.number);
  if (e == 0) e = Compare(a.total, b.total);
  if (e == 0 && key == SortKey::UserLabel) e = Compare(a.sid, b.sid);
  if (e == 0) e = Compare(a.row->appIdentityId, b.row->appIdentityId);
  return e;
}

}  // namespace

std::string_view SortDirectionText(SortDirection direction) {
  return direction == SortDirection::Ascending ? "asc" : "desc";
}

std::vector<const CnnIdentityReportRow*> OrderCnnIdentityRows(const CnnIdentityReport& report,
                                                              std::string_view sortBy, SortDirection direction,
                                                              std::size_t count) {
  const SortKey key = SortKeyOf(sortBy);
  std::vector<SortEntry> entries;
  entries.reserve(report.rows.size());
  for (std::size_t i = 0; i < report.rows.size(); ++i) entries.push_back(EntryOf(report, i, key));

  const int before = direction == SortDirection::Ascending ? -1 : 1;
  const auto goesFirst = [key, before](const SortEntry& a, const SortEntry& b) {
    const int e = CompareEntries(a, b, key);
    return e == 0 ? a.index < b.index : e == before;
  };
  const std::size_t end = std::min(count, entries.size());
  if (end < entries.size()) {
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(end), entries.end(), goesFirst);
  } else {
    std::sort(entries.begin(), entries.end(), goesFirst);
  }

  std::vector<const CnnIdentityReportRow*> ordered;
  ordered.reserve(end);
  for (std::size_t i = 0; i < end; ++i) ordered.push_back(entries[i].row);
  return ordered;
}

}  // namespace quill
