#include "discovery/dns_messages.h"

#include <fmt/format.h>

#include <algorithm>

namespace quill {
namespace {

// RFC 1035 limits: 63 bytes to a label, 255 to a name in label form.
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxNameWireLength = 255;
// Pointer levels below the first name; the first level is depth 0.
constexpr int kMaxNameDepth = 8;
constexpr std::uint8_t kPointerMark = 0xC0;
constexpr std::size_t kRecordFixedSize = 10;  // type, class, TTL, RDLENGTH
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kClassInUnicastResponse = 0x8001;

void ReadNameInto(std::span<const std::uint8_t> message, std::size_t& position, int depth,
                  std::vector<std::string>& labels) {
  if (depth > kMaxNameDepth) return;
  while (position < message.size()) {
    const std::uint8_t length = message[position++];
    if (length == 0) return;
    if (length >= kPointerMark && position < message.size()) {
      std::size_t target = (static_cast<std::size_t>(length & 0x3F) << 8) | message[position];
      ++position;
      ReadNameInto(message, target, depth + 1, labels);
      return;
    }
    if (length > message.size() - position) return;
    const auto* first = reinterpret_cast<const char*>(message.data() + position);
    labels.emplace_back(first, length);
    position += length;
  }
}

void AppendUint16(std::vector<std::uint8_t>& buffer, std::uint16_t value) {
  buffer.push_back(static_cast<std::uint8_t>(value >> 8));
  buffer.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::optional<std::vector<std::uint8_t>> BuildQuestion(std::string_view name, std::uint16_t type,
                                                       std::uint16_t questionClass) {
  // id 0, flags 0, one question, no other records.
  std::vector<std::uint8_t> message = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  if (!AppendDnsName(message, name)) return std::nullopt;
  AppendUint16(message, type);
  AppendUint16(message, questionClass);
  return message;
}

void AppendTxtStrings(std::span<const std::uint8_t> data, std::vector<DnsAnswerEntry>& entries) {
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t length = data[at++];
    if (length == 0 || length > data.size() - at) return;
    entries.push_back({kDnsTypeTxt, std::string(reinterpret_cast<const char*>(data.data() + at), length)});
    at += length;
  }
}

void AppendTargetName(std::span<const std::uint8_t> datagram, std::size_t at, std::uint16_t type,
                      std::vector<DnsAnswerEntry>& entries) {
  std::string name = JoinDnsLabels(ReadDnsName(datagram, at));
  if (!name.empty()) entries.push_back({type, std::move(name)});
}

}  // namespace

std::optional<std::string> ReversePointerName(const LocalDeviceDetection& record) {
  const auto& a = record.ipAddr;
  if (record.addressFamily == 4) {
    return fmt::format("{}.{}.{}.{}.in-addr.arpa", a[3], a[2], a[1], a[0]);
  }
  if (record.addressFamily != 6) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  name.reserve(32 * 2 + 8);
  for (auto byte = a.rbegin(); byte != a.rend(); ++byte) {
    name += kHex[*byte & 0x0F];
    name += '.';
    name += kHex[*byte >> 4];
    name += '.';
  }
  name += "ip6.arpa";
  return name;
}

bool AppendDnsName(std::vector<std::uint8_t>& buffer, std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::vector<std::uint8_t> encoded;
  std::size_t start = 0;
  while (!name.empty()) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    encoded.push_back(static_cast<std::uint8_t>(label.size()));
    encoded.insert(encoded.end(), label.begin(), label.end());
    if (encoded.size() >= kMaxNameWireLength) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  encoded.push_back(0);
  buffer.insert(buffer.end(), encoded.begin(), encoded.end());
  return true;
}

std::vector<std::string> ReadDnsName(std::span<const std::uint8_t> message, std::size_t& position, int depth) {
  std::vector<std::string> labels;
  ReadNameInto(message, position, depth, labels);
  return labels;
}

std::string JoinDnsLabels(const std::vector<std::string>& labels) {
  std::string joined;
  for (const std::string& label : labels) {
    if (!joined.empty()) joined += '.';
    joined += label;
  }
  return joined;
}

std::optional<std::vector<std::uint8_t>> BuildDnsPointerQuery(std::string_view name) {
  return BuildQuestion(name, kDnsTypePtr, kClassIn);
}

std::optional<std::vector<std::uint8_t>> BuildUnicastMdnsQuestion(std::string_view name, std::uint16_t type) {
  return BuildQuestion(name, type, kClassInUnicastResponse);
}

std::vector<DnsAnswerEntry> ReadDnsAnswerEntries(std::span<const std::uint8_t> datagram, ReadTxtStrings txt) {
  std::vector<DnsAnswerEntry> entries;
  if (datagram.size() < kDnsHeaderSize) return entries;
  const std::uint16_t questions = ReadDnsUint16(datagram, 4);
  const std::uint16_t answers = ReadDnsUint16(datagram, 6);
  std::size_t position = kDnsHeaderSize;
  for (std::uint16_t i = 0; i < questions && position < datagram.size(); ++i) {
    ReadDnsName(datagram, position);
    position += 4;  // type and class
  }
  for (std::uint16_t i = 0; i < answers; ++i) {
    ReadDnsName(datagram, position);
    if (position > datagram.size() || datagram.size() - position < kRecordFixedSize) break;
    const std::uint16_t type = ReadDnsUint16(datagram, position);
    const std::size_t length = ReadDnsUint16(datagram, position + 8);
    const std::size_t data = position + kRecordFixedSize;
    if (length > datagram.size() - data) break;
    if (type == kDnsTypePtr) {
      AppendTargetName(datagram, data, type, entries);
    } else if (type == kDnsTypeSrv) {
      // Priority, weight and port come before the target.
      AppendTargetName(datagram, length > 5 ? data + 6 : data, type, entries);
    } else if (type == kDnsTypeTxt && txt == ReadTxtStrings::Yes) {
      AppendTxtStrings(datagram.subspan(data, length), entries);
    }
    position = data + length;
  }
  return entries;
}

std::optional<LocalDeviceDetection> ReadPointerQueryAnswer(std::span<const std::uint8_t> datagram,
                                                           const std::array<std::uint8_t, 4>& senderIpv4,
                                                           std::uint16_t port, std::string_view source,
                                                           std::int64_t nowSeconds) {
  const std::vector<DnsAnswerEntry> entries = ReadDnsAnswerEntries(datagram, ReadTxtStrings::No);
  if (entries.empty()) return std::nullopt;
  LocalDeviceDetection record;
  record.detectionTime = nowSeconds;
  record.source = source;
  record.reason = "activeDiscovery";
  record.evidenceLevel = 55;
  record.addressFamily = 4;
  std::copy(senderIpv4.begin(), senderIpv4.end(), record.ipAddr.begin());
  record.protocol = 17;
  record.remotePort = port;
  record.discoveredByProbe = true;
  record.services.push_back({std::string(source), "udp", port, port == kMdnsPort ? "mdns" : "llmnr", "responded", "", 55});
  for (const DnsAnswerEntry& entry : entries) {
    record.metadata.push_back({std::string(source), entry.type == kDnsTypePtr ? "ptr" : "srvTarget", entry.text, 55});
  }
  return record;
}

}  // namespace quill
