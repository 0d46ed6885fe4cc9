#include "statistics/cnn_identity_rows_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/json_text.h"
#include "common/port_service_registry.h"
#include "common/reply_format.h"
#include "common/text_conversion.h"
#include "statistics/cnn_breakdown_rows.h"
#include "statistics/cnn_identity_labels.h"
#include "statistics/ip_metadata_choice.h"
#include "statistics/saturating_sum.h"

namespace quill {
namespace {

constexpr std::size_t kReservedBytesPerRow = 768;

// What a row shows of an identity without a known member: no texts, one
// member, revisions 0.
const AppMetadataRecord kNoMember;

std::string OrDefault(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

void AppendApplication(std::string& out, const CnnIdentityReport& report, const CnnIdentityReportRow& row) {
  const auto found = report.members.find(row.appIdentityId);
  const AppMetadataRecord& member = found != report.members.end() ? found->second : kNoMember;
  fmt::format_to(std::back_inserter(out),
                 "{{\"appId\":{0},\"appIdentityId\":{0},\"canonicalAppId\":{1},\"identityKind\":\"{2}\","
                 "\"identityKey\":\"{3}\",\"memberCount\":{4},\"name\":\"{5}\",\"path\":\"{6}\","
                 "\"displayName\":\"{7}\",\"companyName\":\"{8}\",\"productName\":\"{9}\",\"description\":\"{10}\","
                 "\"iconToken\":\"{11}\",\"metadataStatus\":\"{12}\",\"metadataRevision\":{13},\"iconRevision\":{14}",
                 row.appIdentityId, member.appId, EscapeJsonString(member.identityKind),
                 EscapeJsonString(member.identityKey), member.memberCount,
                 EscapeJsonString(CnnIdentityAppLabel(report.members, row.appIdentityId)),
                 EscapeJsonString(WideToUtf8(member.path)), EscapeJsonString(member.displayName),
                 EscapeJsonString(member.companyName), EscapeJsonString(member.productName),
                 EscapeJsonString(member.description),
                 EscapeJsonString(OrDefault(member.iconToken, "default:unknown")),
                 EscapeJsonString(OrDefault(member.metadataStatus, "pending")), member.metadataRevision,
                 member.iconRevision);
}

void AppendRemoteNames(std::string& out, const CnnIdentityReport& report, const CnnIdentityReportRow& row,
                       std::int64_t now) {
  static const std::vector<IpMetadataEntry> kNoNames;
  const auto found = report.addressNames.find(IpAddressKey{row.addressFamily, row.remoteAddress});
  const std::vector<IpMetadataEntry>& stored = found == report.addressNames.end() ? kNoNames : found->second;
  const IpMetadataEntry* best = BestIpMetadataRow(stored, now);
  auto sink = std::back_inserter(out);
  fmt::format_to(sink, ",\"remoteName\":\"{}\",\"remoteNameSource\":\"{}\",\"remoteNameConfidence\":{},\"remoteNames\":[",
                 best ? EscapeJsonString(best->name) : std::string(), best ? EscapeJsonString(best->source) : std::string(),
                 best ? best->confidence : 0);
  const std::vector<std::string> names = DistinctIpMetadataNames(stored);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    fmt::format_to(sink, "\"{}\"", EscapeJsonString(names[i]));
  }
  out += ']';
}

void AppendRow(std::string& out, const CnnIdentityReport& report, const CnnIdentityReportRow& row, std::int64_t now) {
  AppendApplication(out, report, row);
  auto sink = std::back_inserter(out);
  fmt::format_to(sink,
                 ",\"userSid\":\"{}\",\"userName\":\"{}\",\"direction\":{},\"zone\":{},\"kind\":{},"
                 "\"addressFamily\":{},\"protocol\":{},\"protocolLabel\":\"{}\",\"localAddress\":\"{}\","
                 "\"remoteAddress\":\"{}\"",
                 EscapeJsonString(WideToUtf8(row.userSid)),
                 EscapeJsonString(CnnIdentityUserLabel(report.userNames, row.userSid)), row.direction, row.zone,
                 row.kind, row.addressFamily, row.protocol, EscapeJsonString(ProtocolLabel(row.protocol)),
                 EscapeJsonString(FormatIpAddress(row.addressFamily, row.localAddress)),
                 EscapeJsonString(FormatIpAddress(row.addressFamily, row.remoteAddress)));
  AppendRemoteNames(out, report, row, now);
  const PortService service = LookupPortService(row.protocol, row.port);
  fmt::format_to(sink,
                 ",\"port\":{},\"portServiceName\":\"{}\",\"portServiceDescription\":\"{}\","
                 "\"portServiceTransport\":\"{}\",\"connectionCount\":{},\"receivedBytes\":{},\"sentBytes\":{},"
                 "\"totalBytes\":{}}}",
                 row.port, EscapeJsonString(service.name), EscapeJsonString(service.description),
                 EscapeJsonString(service.transport), row.connectionCount, row.inboundBytes, row.outboundBytes,
                 SaturatingAdd(row.inboundBytes, row.outboundBytes));
}

}  // namespace

std::string CnnIdentityRowsToJson(const CnnIdentityReport& report, std::string_view sortBy, SortDirection direction,
                                  std::int64_t offset, std::int64_t limit, std::int64_t now) {
  const auto n = static_cast<std::int64_t>(report.rows.size());
  const std::int64_t start = std::min(std::max<std::int64_t>(offset, 0), n);
  const std::int64_t end = limit > 0 && limit < n - start ? start + limit : n;
  const std::vector<const CnnIdentityReportRow*> ordered =
      OrderCnnIdentityRows(report, sortBy, direction, static_cast<std::size_t>(end));
  std::string out;
  out.reserve(static_cast<std::size_t>(end - start) * kReservedBytesPerRow);
  for (std::int64_t i = start; i < end; ++i) {
    if (i > start) out += ',';
    AppendRow(out, report, *ordered[static_cast<std::size_t>(i)], now);
  }
  return out;
}

}  // namespace quill
