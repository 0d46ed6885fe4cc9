#include "statistics/cnn_breakdown_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "common/json_text.h"

namespace quill {
namespace {

constexpr std::size_t kReservedBytesPerRow = 128;

void AppendRow(std::string& out, const CnnBreakdownRow& row) {
  auto sink = std::back_inserter(out);
  fmt::format_to(sink, "{{\"key\":\"{}\",\"label\":\"{}\",\"receivedBytes\":{},\"sentBytes\":{}",
                 EscapeJsonString(row.key), EscapeJsonString(row.label), row.receivedBytes, row.sentBytes);
  if (row.hasProtocolPort) {
    fmt::format_to(sink,
                   ",\"protocol\":{},\"protocolLabel\":\"{}\",\"port\":{},\"portServiceName\":\"{}\","
                   "\"portServiceDescription\":\"{}\",\"portServiceTransport\":\"{}\"",
                   row.protocol, EscapeJsonString(row.protocolLabel), row.port, EscapeJsonString(row.portServiceName),
                   EscapeJsonString(row.portServiceDescription), EscapeJsonString(row.portServiceTransport));
  }
  if (!row.remoteAddress.empty()) fmt::format_to(sink, ",\"remoteAddress\":\"{}\"", EscapeJsonString(row.remoteAddress));
  if (!row.remoteName.empty()) {
    fmt::format_to(sink, ",\"remoteName\":\"{}\",\"remoteNameSource\":\"{}\",\"remoteNameConfidence\":{}",
                   EscapeJsonString(row.remoteName), EscapeJsonString(row.remoteNameSource), row.remoteNameConfidence);
  }
  if (!row.remoteNames.empty()) {
    out += ",\"remoteNames\":[";
    for (std::size_t i = 0; i < row.remoteNames.size(); ++i) {
      if (i > 0) out += ',';
      fmt::format_to(sink, "\"{}\"", EscapeJsonString(row.remoteNames[i]));
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

std::int64_t CnnBreakdownPageSize(std::size_t size, std::int64_t offset, std::int64_t limit) {
  const std::int64_t start = std::max<std::int64_t>(offset, 0);
  const auto total = static_cast<std::int64_t>(size);
  if (start >= total || limit <= 0) return 0;
  return std::min(limit, total - start);
}

std::string CnnBreakdownRowsToJson(const std::vector<CnnBreakdownRow>& rows, std::int64_t offset,
                                   std::int64_t limit) {
  const std::int64_t count = CnnBreakdownPageSize(rows.size(), offset, limit);
  const auto start = static_cast<std::size_t>(std::max<std::int64_t>(offset, 0));
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * kReservedBytesPerRow);
  for (std::int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    AppendRow(out, rows[start + static_cast<std::size_t>(i)]);
  }
  return out;
}

}  // namespace quill
