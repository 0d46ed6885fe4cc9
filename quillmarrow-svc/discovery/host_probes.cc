// One host's probes. Each opens its own socket or handle, waits only as
// long as its timeout, and gives nothing on any failure.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "common/ptr_lookup.h"
#include "common/text_conversion.h"
#include "discovery/active_discovery.h"
#include "discovery/dns_messages.h"
#include "discovery/nbns_node_status.h"
#include "discovery/probe_socket.h"
#include "platform/icmp_echo.h"
#include "platform/ip_address_text.h"
#include "platform/netapi.h"
#include "platform/thread_impersonation.h"

namespace quill {
namespace {

namespace pf = platform;

constexpr char kEchoPayload[] = "Quillmarrow-probe";  // sent with its zero byte: 18 bytes
static_assert(sizeof kEchoPayload == 18);
constexpr std::uint32_t kEchoReplyBufferSize = 66;  // the reply record, the payload and 8 bytes
constexpr std::uint16_t kSmbPort = 445;

bool IsIpv4(const LocalDeviceDetection& host) { return host.addressFamily == 4; }

std::array<std::uint8_t, 4> Ipv4Of(const LocalDeviceDetection& host) {
  return {host.ipAddr[0], host.ipAddr[1], host.ipAddr[2], host.ipAddr[3]};
}

std::optional<LocalDeviceDetection> ProbeIcmpEcho(const LocalDeviceDetection& host, SystemTimePoint now,
                                                  std::int32_t timeoutMs) {
  const pf::IcmpHandle icmp = pf::IcmpCreateFile();
  if (icmp == pf::kInvalidIcmpHandle) return std::nullopt;
  alignas(pf::IcmpEchoReply) std::array<std::uint8_t, kEchoReplyBufferSize> reply{};
  const std::uint32_t replies =
      pf::IcmpSendEcho(icmp, Ipv4Of(host), kEchoPayload, sizeof kEchoPayload, nullptr, reply.data(), reply.size(),
                       static_cast<std::uint32_t>(std::clamp<std::int32_t>(timeoutMs, 1, 10000)));
  pf::IcmpCloseHandle(icmp);
  if (replies == 0) return std::nullopt;
  pf::IcmpEchoReply echo;
  std::memcpy(&echo, reply.data(), sizeof echo);
  if (echo.Status != pf::IP_SUCCESS) return std::nullopt;
  LocalDeviceDetection record = MakeEnrichmentDetection(host, now, "icmp", 45);
  record.metadata.push_back({"icmp", "ttl", std::to_string(echo.Options.Ttl), 45});
  if (std::optional<std::string> os = GuessOsFromTtl(echo.Options.Ttl)) {
    record.metadata.push_back({"icmp", "osGuess", std::move(*os), 45});
  }
  return record;
}

std::optional<LocalDeviceDetection> ProbeReverseDns(const LocalDeviceDetection& host, SystemTimePoint now,
                                                    const DiscoveryCancel& cancel) {
  if (host.addressFamily != 4 && host.addressFamily != 6) return std::nullopt;
  const std::string name = WideToUtf8(
      QueryPtrName(static_cast<std::int32_t>(host.addressFamily), std::span<const std::uint8_t, 16>(host.ipAddr),
                   cancel ? cancel : DiscoveryCancel([] { return false; })));
  if (name.empty()) return std::nullopt;
  LocalDeviceDetection record = MakeEnrichmentDetection(host, now, "reverseDns", 55);
  record.metadata.push_back({"reverseDns", "hostname", name, 55});
  return record;
}

std::optional<LocalDeviceDetection> ProbeNetbios(const LocalDeviceDetection& host, SystemTimePoint now,
                                                 std::int32_t timeoutMs) {
  std::optional<std::string> name = QueryNetbiosNodeName(host, timeoutMs);
  if (!name) return std::nullopt;
  LocalDeviceDetection record = MakeEnrichmentDetection(host, now, "nbns", 60);
  record.metadata.push_back({"nbns", "netbiosName", std::move(*name), 60});
  record.services.push_back({"nbns", "udp", kNbnsPort, "netbios-ns", "responded", "", 60});
  return record;
}

std::optional<LocalDeviceDetection> ProbeNetApi(const LocalDeviceDetection& host, SystemTimePoint now,
                                                std::int32_t smbConnectTimeoutMs) {
  std::vector<LocalDeviceMetadataFact> facts = QueryWindowsNetApiMetadata(host, smbConnectTimeoutMs);
  if (facts.empty()) return std::nullopt;
  LocalDeviceDetection record = MakeEnrichmentDetection(host, now, "windowsNetApi", 65);
  record.metadata = std::move(facts);
  record.services.push_back({"windowsNetApi", "tcp", kSmbPort, "smb", "responded", "", 65});
  return record;
}

void AppendIf(std::vector<LocalDeviceDetection>& records, std::optional<LocalDeviceDetection> record) {
  if (record) records.push_back(std::move(*record));
}

// Frees a NetAPI buffer with its owner.
struct NetApiBuffer {
  std::uint8_t* data = nullptr;
  ~NetApiBuffer() {
    if (data) pf::NetApiBufferFree(data);
  }
};

}  // namespace

std::optional<std::string> GuessOsFromTtl(std::uint8_t ttl) {
  if (ttl == 0) return std::nullopt;
  if (ttl <= 64) return "Linux/Android/iOS/macOS";
  if (ttl <= 128) return "Windows";
  return "Network device";
}

bool TcpConnectProbe(const LocalDeviceDetection& host, std::uint16_t port, std::int32_t timeoutMs) {
  if (!IsIpv4(host)) return false;
  ProbeSocket socket(pf::kSockStream, pf::kIpprotoTcp);
  if (!socket.Valid() || pf::SetNonBlocking(socket.Get(), true) != 0) return false;
  if (pf::ConnectSocket(socket.Get(), {Ipv4Of(host), port}) == 0) return true;
  if (pf::LastSocketError() != pf::WSAEWOULDBLOCK) return false;
  pf::SocketSet writable;
  writable.Add(socket.Get());
  const std::int32_t wait = std::max<std::int32_t>(timeoutMs, 0);
  const pf::SocketTimeValue timeout{wait / 1000, (wait % 1000) * 1000L};
  if (pf::SelectSockets(nullptr, &writable, nullptr, &timeout) <= 0 || !writable.Contains(socket.Get())) return false;
  int error = -1;
  int length = sizeof error;
  return pf::GetSocketOption(socket.Get(), pf::kSolSocket, pf::kSoError, &error, &length) == 0 && error == 0;
}

std::optional<std::string> QueryNetbiosNodeName(const LocalDeviceDetection& host, std::int32_t timeoutMs) {
  if (!IsIpv4(host)) return std::nullopt;
  std::optional<ProbeSocket> socket = OpenUdpProbeSocket(timeoutMs);
  if (!socket) return std::nullopt;
  const std::uint16_t id = RandomQueryId();
  const pf::Ipv4Endpoint node{Ipv4Of(host), kNbnsPort};
  const ReceiveDeadline deadline = ReceiveDeadlineAfter(timeoutMs);
  if (pf::SendTo(socket->Get(), BuildNbnsNodeStatusRequest(id), node) < 0) return std::nullopt;
  std::array<std::uint8_t, kNbnsMaxDatagram> buffer{};
  // Only the node itself answers for itself: a datagram from elsewhere or
  // without the request's id is a guess or a spoof.
  const std::optional<std::size_t> length = ReceiveAccepted(
      socket->Get(), buffer, deadline,
      [&](const pf::Ipv4Endpoint& from, std::span<const std::uint8_t> bytes) {
        return from == node && CarriesQueryId(bytes, id);
      },
      nullptr);
  if (!length) return std::nullopt;
  return ReadNbnsNodeStatusName(std::span<const std::uint8_t>(buffer).first(*length));
}

std::vector<LocalDeviceMetadataFact> QueryWindowsNetApiMetadata(const LocalDeviceDetection& host,
                                                                std::int32_t smbConnectTimeoutMs) {
  std::vector<LocalDeviceMetadataFact> facts;
  if (!IsIpv4(host) || !TcpConnectProbe(host, kSmbPort, smbConnectTimeoutMs)) return facts;
  const std::array<std::uint8_t, 4> address = Ipv4Of(host);
  const std::u16string server = u"\\\\" + pf::Ipv4AddressToString(address);
  // A device on the local network gets no credentials of this machine: the
  // queries go as the anonymous logon (a null session).
  pf::ScopedAnonymousImpersonation anonymous;
  {
    NetApiBuffer buffer;
    if (pf::NetServerGetInfo(server.c_str(), 101, &buffer.data) == pf::NERR_Success && buffer.data) {
      const auto* info = reinterpret_cast<const pf::ServerInfo101*>(buffer.data);
      const std::string name = info->sv101_name ? WideToUtf8(info->sv101_name) : "";
      const std::string comment = info->sv101_comment ? WideToUtf8(info->sv101_comment) : "";
      if (!name.empty()) facts.push_back({"windowsNetApi", "serverName", name, 65});
      if (!comment.empty()) facts.push_back({"windowsNetApi", "serverComment", comment, 55});
      facts.push_back({"windowsNetApi", "serverType", std::to_string(info->sv101_type), 55});
    }
  }
  {
    NetApiBuffer buffer;
    if (pf::NetWkstaGetInfo(server.c_str(), 100, &buffer.data) == pf::NERR_Success && buffer.data) {
      const auto* info = reinterpret_cast<const pf::WkstaInfo100*>(buffer.data);
      const std::string computer = info->wki100_computername ? WideToUtf8(info->wki100_computername) : "";
      const std::string group = info->wki100_langroup ? WideToUtf8(info->wki100_langroup) : "";
      if (!computer.empty()) facts.push_back({"windowsNetApi", "workstationName", computer, 65});
      if (!group.empty()) facts.push_back({"windowsNetApi", "workgroup", group, 55});
    }
  }
  return facts;
}

std::vector<LocalDeviceDetection> EnrichHost(const LocalDeviceDetection& host, SystemTimePoint now,
                                             std::int32_t probeTimeoutMs, std::int32_t smbConnectTimeoutMs,
                                             HostProbeSwitches probes, const DiscoveryCancel& cancel) {
  std::vector<LocalDeviceDetection> records;
  if (probes.icmpEcho && IsIpv4(host)) AppendIf(records, ProbeIcmpEcho(host, now, probeTimeoutMs));
  AppendIf(records, ProbeReverseDns(host, now, cancel));
  if (IsIpv4(host)) {
    AppendIf(records, ProbeNetbios(host, now, probeTimeoutMs));
    AppendIf(records, ProbeNetApi(host, now, smbConnectTimeoutMs));
  }
  if (std::optional<std::string> name = ReversePointerName(host)) {
    for (LocalDeviceDetection& record :
         QueryDnsPointerRecords(now, "224.0.0.252", kLlmnrPort, *name, "llmnr", probeTimeoutMs)) {
      records.push_back(std::move(record));
    }
  }
  if (probes.unicastMdns) AppendIf(records, QueryUnicastMdns(host, now, probeTimeoutMs));
  return records;
}

}  // namespace quill
