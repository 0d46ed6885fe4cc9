// Which known hosts the enrichment probes, and the remembered choices that
// keep one host from being probed more than once per scan interval.
#include "discovery/active_discovery.h"

#include <algorithm>

#include "common/elapsed_time.h"

namespace quill {
namespace {

bool IsPreferredCandidate(const LocalDeviceDetection& host) {
  // A host already known by hardware address, seen surely and not over IPv4
  // gains least from being asked.
  return !(host.hasMac && host.evidenceLevel >= 90 && host.addressFamily != 4);
}

}  // namespace

void ActiveDiscovery::ForgetOldestChoice() {
  const auto& [key, time] = probeHistory_.front();
  const auto found = lastProbeTimes_.find(key);
  // A later choice of the same host is still remembered in the map.
  if (found != lastProbeTimes_.end() && found->second == time) lastProbeTimes_.erase(found);
  probeHistory_.pop_front();
}

bool ActiveDiscovery::ShouldProbe(const LocalDeviceDetection& host, SteadyTimePoint now, bool force) {
  const std::chrono::seconds interval(scanIntervalSeconds);
  while (!probeHistory_.empty() && now - probeHistory_.front().second >= interval) ForgetOldestChoice();
  std::string key = LocalDeviceHostKey(host);
  if (!force) {
    const auto found = lastProbeTimes_.find(key);
    if (found != lastProbeTimes_.end() && now - found->second < interval) return false;
  }
  while (probeHistory_.size() >= kMaxRememberedProbeChoices) ForgetOldestChoice();
  lastProbeTimes_[key] = now;
  probeHistory_.emplace_back(std::move(key), now);
  return true;
}

std::vector<const LocalDeviceDetection*> ActiveDiscovery::SelectHostsToProbe(
    const std::vector<LocalDeviceDetection>& hosts, bool activeProbes, const DiscoveryCancel& cancel,
    std::vector<LocalDeviceDetection>* composed) {
  std::vector<const LocalDeviceDetection*> candidates;
  std::size_t cap = hosts.size();
  if (composed) {
    for (const LocalDeviceDetection& host : hosts) candidates.push_back(&host);
  } else {
    for (const LocalDeviceDetection& host : hosts) {
      if (IsPreferredCandidate(host)) candidates.push_back(&host);
    }
    cap = static_cast<std::size_t>(std::max(maxAddressProbesPerRefresh, 0));
    if (candidates.empty()) {
      for (const LocalDeviceDetection& host : hosts) candidates.push_back(&host);
      cap = static_cast<std::size_t>(std::max(fallbackAddressProbesPerRefresh, 0));
    }
  }
  std::vector<const LocalDeviceDetection*> chosen;
  if (cap == 0) return chosen;
  const SteadyTimePoint now = SteadyNow();
  const bool force = activeProbes && composed != nullptr;
  for (const LocalDeviceDetection* host : candidates) {
    if (cancel && cancel()) break;
    if (ShouldProbe(*host, now, force)) {
      chosen.push_back(host);
      if (chosen.size() >= cap) break;
    } else if (composed) {
      composed->push_back(*host);
    }
  }
  return chosen;
}

}  // namespace quill
