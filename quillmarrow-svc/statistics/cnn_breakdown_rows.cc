#include "statistics/cnn_breakdown_rows.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/port_service_registry.h"
#include "common/reply_format.h"
#include "common/text_conversion.h"
#include "statistics/ip_metadata_choice.h"
#include "statistics/saturating_sum.h"

namespace quill {
namespace {

constexpr char kNoUser[] = "<none>";

std::string ProtocolKeyText(std::int32_t protocol) {
  switch (protocol) {
    case 1: return "icmp";
    case 6: return "tcp";
    case 17: return "udp";
    case 58: return "icmpv6";
    default: return fmt::format("proto{}", protocol);
  }
}

CnnBreakdownRow RowWithSums(std::string key, std::string label, const BreakdownByteSums& sums) {
  CnnBreakdownRow row;
  row.key = std::move(key);
  row.label = std::move(label);
  row.receivedBytes = sums.receivedBytes;
  row.sentBytes = sums.sentBytes;
  return row;
}

void NameRemoteAddress(CnnBreakdownRow& row, const std::vector<IpMetadataEntry>& stored, std::int64_t now) {
  row.remoteNames = DistinctIpMetadataNames(stored);
  const IpMetadataEntry* best = BestIpMetadataRow(stored, now);
  if (best == nullptr) return;
  row.label = best->name;
  row.remoteName = best->name;
  row.remoteNameSource = best->source;
  row.remoteNameConfidence = best->confidence;
}

template <typename Metric>
std::vector<CnnBreakdownRow> SortedBy(std::vector<CnnBreakdownRow> rows, Metric metric) {
  // The key breaks ties of equal labels, so every page of one report sees
  // the same order.
  std::sort(rows.begin(), rows.end(), [&](const CnnBreakdownRow& a, const CnnBreakdownRow& b) {
    const std::uint64_t left = metric(a);
    const std::uint64_t right = metric(b);
    if (left != right) return left > right;
    if (a.label != b.label) return a.label < b.label;
    return a.key < b.key;
  });
  return rows;
}

}  // namespace

std::string ProtocolLabel(std::int32_t protocol) {
  switch (protocol) {
    case 1: return "ICMP";
    case 6: return "TCP";
    case 17: return "UDP";
    case 58: return "ICMPv6";
    default: return fmt::format("Protocol {}", protocol);
  }
}

std::vector<CnnBreakdownRow> BuildRemoteIpBreakdownRows(const CnnBreakdownAccumulator& accumulator,
                                                        const IpMetadataByAddress& names, std::int64_t now) {
  std::vector<CnnBreakdownRow> rows;
  rows.reserve(accumulator.remoteIps.size());
  for (const auto& [address, sums] : accumulator.remoteIps) {
    std::string text = FormatIpAddress(address.addressFamily, address.address);
    CnnBreakdownRow row = RowWithSums(text, text, sums);
    row.remoteAddress = std::move(text);
    if (const auto stored = names.find(address); stored != names.end()) NameRemoteAddress(row, stored->second, now);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<CnnBreakdownRow> BuildPortBreakdownRows(
    const std::unordered_map<ProtocolPortKey, BreakdownByteSums, ProtocolPortKeyHash>& ports) {
  std::vector<CnnBreakdownRow> rows;
  rows.reserve(ports.size());
  for (const auto& [port, sums] : ports) {
    const PortService service = LookupPortService(port.protocol, port.port);
    const bool named = !service.name.empty();
    CnnBreakdownRow row =
        RowWithSums(fmt::format("{}:{}", ProtocolKeyText(port.protocol), port.port),
                    named ? fmt::format("{} ({})", service.name, port.port) : fmt::format("{}", port.port), sums);
    row.hasProtocolPort = true;
    row.protocol = port.protocol;
    row.port = port.port;
    row.protocolLabel = ProtocolLabel(port.protocol);
    row.portServiceName = service.name;
    row.portServiceDescription = service.description;
    row.portServiceTransport = service.transport;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<CnnBreakdownRow> BuildProtocolBreakdownRows(const CnnBreakdownAccumulator& accumulator) {
  std::vector<CnnBreakdownRow> rows;
  rows.reserve(accumulator.protocols.size());
  for (const auto& [protocol, sums] : accumulator.protocols) {
    rows.push_back(RowWithSums(fmt::format("{}", protocol), ProtocolLabel(protocol), sums));
  }
  return rows;
}

std::vector<CnnBreakdownRow> BuildUserBreakdownRows(const CnnBreakdownAccumulator& accumulator,
                                                    const std::map<std::u16string, std::string>& names) {
  std::vector<CnnBreakdownRow> rows;
  rows.reserve(accumulator.users.size());
  for (const auto& [sid, sums] : accumulator.users) {
    std::string key = sid.empty() ? std::string(kNoUser) : WideToUtf8(sid);
    const auto name = names.find(sid);
    std::string label = name != names.end() && !name->second.empty() ? name->second : key;
    rows.push_back(RowWithSums(std::move(key), std::move(label), sums));
  }
  return rows;
}

CnnBreakdownGroup SortBreakdownGroup(std::vector<CnnBreakdownRow> rows) {
  CnnBreakdownGroup group;
  group.received = SortedBy(rows, [](const CnnBreakdownRow& row) { return row.receivedBytes; });
  group.sent = SortedBy(rows, [](const CnnBreakdownRow& row) { return row.sentBytes; });
  group.both = SortedBy(std::move(rows),
                        [](const CnnBreakdownRow& row) { return SaturatingAdd(row.receivedBytes, row.sentBytes); });
  return group;
}

}  // namespace quill
