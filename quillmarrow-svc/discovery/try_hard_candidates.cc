// The candidates and names of the try-hard sweep: the private subnets of
// the machine's up adapters, a candidate's template record and the names
// of the ports it tries.
#include <algorithm>
#include <array>
#include <set>

#include "common/reply_format.h"
#include "discovery/active_discovery.h"
#include "discovery/private_ipv4_ranges.h"
#include "platform/ip_adapters.h"

namespace quill {
namespace {

constexpr std::uint32_t kFirstAdapterBuffer = 15360;

std::vector<platform::AdapterAddresses> Ipv4Adapters() {
  constexpr std::uint32_t kFlags =
      platform::GAA_FLAG_SKIP_ANYCAST | platform::GAA_FLAG_SKIP_MULTICAST | platform::GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<platform::AdapterAddresses> adapters;
  std::uint32_t size = kFirstAdapterBuffer;
  platform::Win32Error error = platform::GetAdaptersAddresses(platform::kAfInet, kFlags, &size, &adapters);
  if (error == platform::ERROR_BUFFER_OVERFLOW) {
    error = platform::GetAdaptersAddresses(platform::kAfInet, kFlags, &size, &adapters);
  }
  if (error != platform::ERROR_SUCCESS) return {};
  return adapters;
}

std::uint32_t HostOrder(const std::array<std::uint8_t, 16>& bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         bytes[3];
}

}  // namespace

std::vector<std::uint32_t> CollectAdapterSubnetCandidates(std::size_t limit) {
  std::vector<std::uint32_t> list;
  std::set<std::uint32_t> listed;
  for (const platform::AdapterAddresses& adapter : Ipv4Adapters()) {
    if (adapter.operStatus != platform::IfOperStatus::Up) continue;
    for (const platform::AdapterAddress& unicast : adapter.unicast) {
      if (list.size() >= limit) return list;
      if (unicast.family != platform::kAfInet) continue;
      const std::uint32_t own = HostOrder(unicast.bytes);
      if (!IsPrivateIpv4(own)) continue;
      const int prefix = std::clamp<int>(unicast.onLinkPrefixLength, 1, 32);
      if (prefix == 32) continue;
      const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
      const std::uint32_t network = own & mask;
      const std::uint32_t broadcast = network | ~mask;
      // A /31 pair is one point-to-point link: its lower address is the peer to try.
      const std::uint32_t first = prefix == 31 ? network : network + 1;
      const std::uint32_t last = prefix == 31 ? network : broadcast - 1;
      ForEachPrivateIpv4(first, last, [&](std::uint32_t address) {
        if (list.size() >= limit) return false;
        if (address != own && address != 0 && listed.insert(address).second) list.push_back(address);
        return true;
      });
    }
  }
  return list;
}

LocalDeviceDetection MakeTryHardCandidate(std::uint32_t address, SystemTimePoint now) {
  LocalDeviceDetection record;
  record.detectionTime = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  record.source = "tryHardCandidate";
  record.reason = "manualTryHard";
  record.evidenceLevel = 35;
  record.addressFamily = 4;
  record.ipAddr[0] = static_cast<std::uint8_t>(address >> 24);
  record.ipAddr[1] = static_cast<std::uint8_t>(address >> 16);
  record.ipAddr[2] = static_cast<std::uint8_t>(address >> 8);
  record.ipAddr[3] = static_cast<std::uint8_t>(address);
  record.discoveredByProbe = true;
  return record;
}

std::string_view TcpPortServiceName(std::uint16_t port) {
  switch (port) {
    case 22: return "ssh";
    case 80: return "http";
    case 139: return "netbios-session";
    case 443: return "https";
    case 445: return "smb";
    case 3389: return "rdp";
    case 5000:
    case 8008:
    case 8080: return "http-alt";
    case 5357: return "wsdapi";
    case 8009: return "ajp";
    case 8443: return "https-alt";
    default: return {};
  }
}

}  // namespace quill
