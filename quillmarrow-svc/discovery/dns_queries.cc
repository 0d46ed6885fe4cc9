// The DNS-format exchanges over UDP: the PTR query (to the LLMNR or mDNS
// group, or one host) and the unicast mDNS questions to one host. Every
// query carries a fresh random id and only answers with that id from the
// queried port count, so a party that merely sees the group traffic cannot
// slip names in.
#include <algorithm>
#include <array>

#include "common/ip_address_parser.h"
#include "discovery/active_discovery.h"
#include "discovery/dns_messages.h"
#include "discovery/probe_socket.h"

namespace quill {
namespace {

namespace pf = platform;

constexpr std::size_t kMaxDnsDatagram = 1500;
constexpr std::size_t kMaxPointerRecords = 512;

bool IsGroupAddress(const std::array<std::uint8_t, 4>& address) { return (address[0] & 0xF0) == 0xE0; }

void SetQueryId(std::vector<std::uint8_t>& message, std::uint16_t id) {
  message[0] = static_cast<std::uint8_t>(id >> 8);
  message[1] = static_cast<std::uint8_t>(id);
}

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::vector<LocalDeviceDetection> QueryDnsPointerRecords(SystemTimePoint now, std::string_view destination,
                                                         std::uint16_t port, std::string_view name,
                                                         std::string_view source, std::int32_t timeoutMs) {
  std::vector<LocalDeviceDetection> records;
  const std::optional<std::array<std::uint8_t, 4>> address = ParseIpv4Text(destination);
  std::optional<std::vector<std::uint8_t>> query = BuildDnsPointerQuery(name);
  if (!address || !query) return records;
  std::optional<ProbeSocket> socket = OpenUdpProbeSocket(timeoutMs);
  if (!socket) return records;
  const std::uint16_t id = RandomQueryId();
  SetQueryId(*query, id);
  if (pf::SendTo(socket->Get(), *query, {*address, port}) < 0) return records;

  const bool group = IsGroupAddress(*address);
  const auto accept = [&](const pf::Ipv4Endpoint& from, std::span<const std::uint8_t> bytes) {
    return from.port == port && (group || from.address == *address) && CarriesQueryId(bytes, id);
  };
  const std::int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::array<std::uint8_t, kMaxDnsDatagram> buffer{};
  // Responders answer one after another: the wait restarts with each answer
  // taken, and ends after as many answers as records may be kept.
  for (std::size_t answers = 0; answers < kMaxPointerRecords && records.size() < kMaxPointerRecords; ++answers) {
    pf::Ipv4Endpoint from;
    const std::optional<std::size_t> length =
        ReceiveAccepted(socket->Get(), buffer, ReceiveDeadlineAfter(timeoutMs), accept, &from);
    if (!length || *length < kDnsHeaderSize) break;
    const std::span<const std::uint8_t> datagram = std::span<const std::uint8_t>(buffer).first(*length);
    if (std::optional<LocalDeviceDetection> record = ReadPointerQueryAnswer(datagram, from.address, port, source,
                                                                            nowSeconds)) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

std::optional<std::uint16_t> SendMdnsQuery(pf::SocketHandle socket, const pf::Ipv4Endpoint& destination,
                                           std::string_view name, std::uint16_t type) {
  std::optional<std::vector<std::uint8_t>> question = BuildUnicastMdnsQuestion(name, type);
  if (!question) return std::nullopt;
  const std::uint16_t id = RandomQueryId();
  SetQueryId(*question, id);
  if (pf::SendTo(socket, *question, destination) < 0) return std::nullopt;
  return id;
}

std::vector<std::pair<std::uint16_t, std::string>> ReadMdnsAnswers(pf::SocketHandle socket,
                                                                   const pf::Ipv4Endpoint& destination,
                                                                   std::uint16_t queryId, std::uint16_t type,
                                                                   std::int32_t timeoutMs) {
  std::vector<std::pair<std::uint16_t, std::string>> entries;
  std::array<std::uint8_t, kMaxDnsDatagram> buffer{};
  const std::optional<std::size_t> taken = ReceiveAccepted(
      socket, buffer, ReceiveDeadlineAfter(timeoutMs),
      [&](const pf::Ipv4Endpoint& from, std::span<const std::uint8_t> bytes) {
        if (from != destination || !CarriesQueryId(bytes, queryId) || bytes.size() < kDnsHeaderSize) return false;
        entries.clear();
        bool answersTheQuestion = false;
        for (DnsAnswerEntry& entry : ReadDnsAnswerEntries(bytes, ReadTxtStrings::Yes)) {
          answersTheQuestion = answersTheQuestion || entry.type == type;
          entries.emplace_back(entry.type, std::move(entry.text));
        }
        return answersTheQuestion;
      },
      nullptr);
  if (!taken) entries.clear();
  return entries;
}

std::optional<LocalDeviceDetection> QueryUnicastMdns(const LocalDeviceDetection& host, SystemTimePoint now,
                                                     std::int32_t timeoutMs) {
  if (host.addressFamily != 4) return std::nullopt;
  const std::optional<std::string> reverseName = ReversePointerName(host);
  if (!reverseName) return std::nullopt;
  std::optional<ProbeSocket> socket = OpenUdpProbeSocket(timeoutMs);
  if (!socket) return std::nullopt;
  const pf::Ipv4Endpoint responder{{host.ipAddr[0], host.ipAddr[1], host.ipAddr[2], host.ipAddr[3]}, kMdnsPort};
  const auto ask = [&](std::string_view name, std::uint16_t type) {
    const std::optional<std::uint16_t> id = SendMdnsQuery(socket->Get(), responder, name, type);
    return id ? ReadMdnsAnswers(socket->Get(), responder, *id, type, timeoutMs)
              : std::vector<std::pair<std::uint16_t, std::string>>{};
  };

  LocalDeviceDetection record = MakeEnrichmentDetection(host, now, "mdns", 55);
  std::string hostName;
  for (const auto& [type, text] : ask(*reverseName, kDnsTypePtr)) {
    if (type == kDnsTypePtr) {
      hostName = text;
      break;
    }
  }
  if (hostName.empty()) return std::nullopt;
  record.metadata.push_back({"mdns", "hostname", hostName, 55});

  const std::string instance = hostName.substr(0, hostName.find('.'));
  if (!instance.empty()) {
    for (const auto& [type, text] : ask(instance + "._device-info._tcp.local", kDnsTypeTxt)) {
      const std::size_t equals = text.find('=');
      if (type != kDnsTypeTxt || equals == std::string::npos || equals + 1 >= text.size()) continue;
      const std::string key = ToLowerAscii(std::string_view(text).substr(0, equals));
      if (key == "model" || key == "md") record.metadata.push_back({"mdns", "model", text.substr(equals + 1), 55});
    }
  }
  record.services.push_back({"mdns", "udp", kMdnsPort, "mdns", "responded", "", 55});
  return record;
}

}  // namespace quill
