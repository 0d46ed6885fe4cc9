// The enrichment pass: the chosen hosts' probes on the pool, then the
// multicast sweeps that are due, without repeats.
#include <atomic>
#include <memory>

#include "common/elapsed_time.h"
#include "discovery/active_discovery.h"
#include "platform/sockets.h"

namespace quill {
namespace {

bool SweepDue(SteadyTimePoint last, SteadyTimePoint now, std::int32_t intervalSeconds) {
  return last == SteadyTimePoint{} || now - last > std::chrono::seconds(intervalSeconds);
}

void Append(std::vector<LocalDeviceDetection>& to, std::vector<LocalDeviceDetection> records) {
  for (LocalDeviceDetection& record : records) to.push_back(std::move(record));
}

}  // namespace

std::vector<LocalDeviceDetection> ActiveDiscovery::Enrich(const std::vector<LocalDeviceDetection>& hosts,
                                                          SystemTimePoint now, bool activeProbes,
                                                          const DiscoveryCancel& cancel,
                                                          std::vector<LocalDeviceDetection>* composed) {
  if (composed) composed->clear();
  const auto stopped = [&] { return cancel && cancel(); };
  if (stopped() || platform::EnsureWinsockStarted() != 0) return {};

  const std::vector<const LocalDeviceDetection*> chosen = SelectHostsToProbe(hosts, activeProbes, cancel, composed);
  std::vector<std::vector<LocalDeviceDetection>> slots(chosen.size());
  const std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[chosen.size()]());
  const HostProbeSwitches probes{activeProbes, activeProbes};
  RunParallel(chosen.size(), tryHardDefaults.parallelism, cancel, [&](std::size_t index) {
    slots[index] = EnrichHost(*chosen[index], now, probeTimeoutMs, smbConnectTimeoutMs, probes, cancel);
    done[index].store(true);
  });

  std::vector<LocalDeviceDetection> result;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (composed && done[i].load()) composed->push_back(*chosen[i]);
    Append(result, std::move(slots[i]));
  }

  const SteadyTimePoint t = SteadyNow();
  if (!stopped() && SweepDue(lastSsdpSweep_, t, scanIntervalSeconds)) {
    Append(result, SearchSsdp(now, probeTimeoutMs, activeProbes));
    lastSsdpSweep_ = t;
  }
  if (!stopped() && SweepDue(lastMdnsSweep_, t, scanIntervalSeconds)) {
    Append(result, QueryDnsPointerRecords(now, "224.0.0.251", 5353, "_services._dns-sd._udp.local", "mdns",
                                          probeTimeoutMs));
    lastMdnsSweep_ = t;
  }
  if (!stopped() && SweepDue(lastWsDiscoverySweep_, t, scanIntervalSeconds)) {
    Append(result, ProbeWsDiscovery(now, probeTimeoutMs));
    lastWsDiscoverySweep_ = t;
  }
  DeduplicateDetections(result);
  return result;
}

}  // namespace quill
