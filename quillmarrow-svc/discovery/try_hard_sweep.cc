// The on-demand wide sweep: candidates from the known hosts and a range or
// the adapters' subnets, each probed on the pool under one deadline, then
// the multicast sweeps.
#include <algorithm>
#include <unordered_set>

#include "common/reply_format.h"
#include "discovery/active_discovery.h"
#include "discovery/private_ipv4_ranges.h"
#include "platform/clock.h"

namespace quill {
namespace {

bool CancelAsked(const DiscoveryCancel& cancel) { return cancel && cancel(); }

SteadyTimePoint SweepClockNow() { return platform::ClockSource::Current().SteadyNow(); }

TryHardDiscoveryOptions Clamped(TryHardDiscoveryOptions options, const TryHardDiscoveryOptions& defaults) {
  options.maxHosts = std::clamp(options.maxHosts, 1, 4096);
  options.probeTimeoutMs = std::clamp(options.probeTimeoutMs, 100, 10000);
  options.overallTimeoutSeconds = std::clamp(options.overallTimeoutSeconds, 5, 3600);
  if (options.tcpPorts.empty()) options.tcpPorts = defaults.tcpPorts;
  return options;
}

std::uint32_t HostOrderAddress(const LocalDeviceDetection& record) {
  return (std::uint32_t{record.ipAddr[0]} << 24) | (std::uint32_t{record.ipAddr[1]} << 16) |
         (std::uint32_t{record.ipAddr[2]} << 8) | record.ipAddr[3];
}

// The ordered candidate list, free of repeats.
class CandidateList {
 public:
  explicit CandidateList(std::size_t limit) : limit_(limit) {}
  bool Full() const { return addresses_.size() >= limit_; }
  void Add(std::uint32_t address) {
    if (address != 0 && IsPrivateIpv4(address) && !Full() && seen_.insert(address).second) {
      addresses_.push_back(address);
    }
  }
  const std::vector<std::uint32_t>& Addresses() const { return addresses_; }

 private:
  std::size_t limit_;
  std::vector<std::uint32_t> addresses_;
  std::unordered_set<std::uint32_t> seen_;
};

std::vector<std::uint32_t> Candidates(const std::vector<LocalDeviceDetection>& hosts,
                                      const TryHardDiscoveryOptions& options, const DiscoveryCancel& cancel) {
  CandidateList list(static_cast<std::size_t>(options.maxHosts));
  for (const LocalDeviceDetection& host : hosts) {
    if (CancelAsked(cancel) || list.Full()) break;
    if (host.addressFamily == 4) list.Add(HostOrderAddress(host));
  }
  if (options.hasRange) {
    // Only private addresses qualify, so only those parts of the range are walked.
    ForEachPrivateIpv4(options.startAddress, options.endAddress, [&](std::uint32_t address) {
      list.Add(address);
      return !list.Full();
    });
  } else if (!list.Full()) {
    for (const std::uint32_t address : CollectAdapterSubnetCandidates(static_cast<std::size_t>(options.maxHosts))) {
      if (list.Full()) break;
      list.Add(address);
    }
  }
  return list.Addresses();
}

}  // namespace

std::vector<LocalDeviceDetection> ProbeTryHardCandidate(std::uint32_t address, SystemTimePoint now,
                                                        const TryHardDiscoveryOptions& options,
                                                        SteadyTimePoint deadline, const DiscoveryCancel& cancel) {
  const LocalDeviceDetection candidate = MakeTryHardCandidate(address, now);
  // The echo follows the sweep's ICMP setting; the unicast mDNS question is always asked.
  const HostProbeSwitches probes{options.icmpEnabled, true};
  std::vector<LocalDeviceDetection> records =
      EnrichHost(candidate, now, options.probeTimeoutMs, options.probeTimeoutMs, probes, cancel);
  for (const std::uint16_t port : options.tcpPorts) {
    if (CancelAsked(cancel) || SweepClockNow() >= deadline) break;
    if (!TcpConnectProbe(candidate, port, options.probeTimeoutMs)) continue;
    LocalDeviceDetection record = MakeEnrichmentDetection(candidate, now, "tcpConnect", 45);
    record.protocol = 6;
    record.remotePort = port;
    const std::string name(TcpPortServiceName(port));
    record.services.push_back(LocalDeviceService{"tcpConnect", "tcp", port, name, "open", "", 45});
    if (!name.empty()) record.metadata.push_back(LocalDeviceMetadataFact{"tcpConnect", "serviceName", name, 45});
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<LocalDeviceDetection> ActiveDiscovery::TryHard(const std::vector<LocalDeviceDetection>& hosts,
                                                           SystemTimePoint now, const TryHardDiscoveryOptions& options,
                                                           const DiscoveryCancel& cancel) {
  if (CancelAsked(cancel) || platform::EnsureWinsockStarted() != 0) return {};
  const TryHardDiscoveryOptions sweep = Clamped(options, tryHardDefaults);
  const SteadyTimePoint deadline = SweepClockNow() + std::chrono::seconds(sweep.overallTimeoutSeconds);
  const std::vector<std::uint32_t> candidates = Candidates(hosts, sweep, cancel);
  const int threads = std::clamp(sweep.parallelism > 0 ? sweep.parallelism : tryHardDefaults.parallelism, 1, 256);

  std::vector<std::vector<LocalDeviceDetection>> slots(candidates.size());
  const DiscoveryCancel stop = [&] { return CancelAsked(cancel) || SweepClockNow() >= deadline; };
  RunParallel(candidates.size(), threads, stop, [&](std::size_t index) {
    slots[index] = ProbeTryHardCandidate(candidates[index], now, sweep, deadline, cancel);
  });

  std::vector<LocalDeviceDetection> result;
  for (auto& slot : slots) std::move(slot.begin(), slot.end(), std::back_inserter(result));
  auto append = [&](std::vector<LocalDeviceDetection> records) {
    std::move(records.begin(), records.end(), std::back_inserter(result));
  };
  // The SSDP search runs even after the deadline, the other two only before it.
  if (!CancelAsked(cancel)) append(SearchSsdp(now, sweep.probeTimeoutMs, true));
  if (!CancelAsked(cancel) && SweepClockNow() < deadline) {
    append(QueryDnsPointerRecords(now, "224.0.0.251", 5353, "_services._dns-sd._udp.local", "mdns",
                                  sweep.probeTimeoutMs));
  }
  if (!CancelAsked(cancel) && SweepClockNow() < deadline) append(ProbeWsDiscovery(now, sweep.probeTimeoutMs));
  DeduplicateDetections(result);
  return result;
}

}  // namespace quill
