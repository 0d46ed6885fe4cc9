// Active discovery: asks known hosts and the local IPv4 network directly
// who is there. The per-host probes (ICMP echo, reverse DNS, NetBIOS node
// status, NetAPI, LLMNR, unicast mDNS), the multicast sweeps (SSDP with
// description fetches, the mDNS service enumeration, WS-Discovery), the
// wide try-hard sweep, the worker pool both passes use and the removal of
// repeated observations.
//
// Every record made here has `discoveredByProbe` and `online` true and
// `detectionTime` = the caller's `now` in whole seconds. Monotonic times are
// the platform's steady clock (ClockSource::Current().SteadyNow()), so a
// test's manual clock moves them. Probes run on the calling thread and are
// bounded by their own timeouts; a probe that cannot open its socket, send
// or receive adds nothing.
//
// Where the definitions live: active_discovery.cc (SelectHostsToProbe,
// ShouldProbe), host_enrichment.cc (Enrich), host_probes.cc (EnrichHost and the
// single-host probes), parallel_probes.cc (RunParallel,
// DeduplicateDetections), dns_queries.cc (the DNS-format exchanges),
// ssdp_search.cc, device_description_fetch.cc and ws_discovery_probe.cc
// (the multicast sweeps, over multicast_sweep.cc), try_hard_sweep.cc
// (TryHard and its helpers).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "discovery/local_device_detection.h"
#include "platform/sockets.h"

namespace quill {

// Asked at the points each operation names; true means stop. An empty
// predicate never says stop.
using DiscoveryCancel = std::function<bool()>;

using SteadyTimePoint = std::chrono::steady_clock::time_point;
using SystemTimePoint = std::chrono::system_clock::time_point;

// Which of a host's optional probes run. The host enrichment switches both
// with its `activeProbes`; the try-hard sweep sends the echo only when its
// options enable ICMP and always asks unicast mDNS.
struct HostProbeSwitches {
  bool icmpEcho = false;
  bool unicastMdns = false;
};

// Settings and remembered probe times of the service's active discovery.
// One object serves one caller at a time (the local-device discovery
// worker); it has no lock. The worker pools its operations start never
// touch the remembered state.
class ActiveDiscovery {
 public:
  // Settings: the literal defaults until the service assigns its configured
  // values (each already raised or lowered into its range).
  std::int32_t probeTimeoutMs = 450;       // each enrichment probe and multicast sweep
  std::int32_t smbConnectTimeoutMs = 250;  // the port-445 check before NetAPI
  std::int32_t scanIntervalSeconds = 300;  // between two probes of a host, two runs of a sweep
  std::int32_t maxAddressProbesPerRefresh = 8;
  std::int32_t fallbackAddressProbesPerRefresh = 4;
  // The wide sweep's defaults; its `parallelism` also sizes the enrichment's pool.
  TryHardDiscoveryOptions tryHardDefaults;

  ActiveDiscovery() = default;
  ActiveDiscovery(const ActiveDiscovery&) = delete;
  ActiveDiscovery& operator=(const ActiveDiscovery&) = delete;

  // Probes the chosen known hosts (SelectHostsToProbe) on the pool, then
  // each multicast sweep at most once per scan interval, and returns the
  // records without repeats. `activeProbes` adds every host's echo and
  // unicast mDNS query and the SSDP description fetches, and, with
  // `composed` given, probes hosts within their interval. `composed`
  // (optional) is cleared and receives copies of the hosts left out for
  // their interval and of the hosts whose probes ran. Exceptions of a
  // host's probes reach the caller after the pool ended.
  std::vector<LocalDeviceDetection> Enrich(const std::vector<LocalDeviceDetection>& hosts, SystemTimePoint now,
                                           bool activeProbes, const DiscoveryCancel& cancel,
                                           std::vector<LocalDeviceDetection>* composed);

  // The hosts to probe now, pointing into `hosts`, in input order: the
  // preferred candidates (not all of a hardware address, evidence 90 or
  // more and a family other than 4) up to maxAddressProbesPerRefresh, else
  // every host up to fallbackAddressProbesPerRefresh; with `composed` every
  // host. Each candidate passes ShouldProbe (forced with `activeProbes` and
  // `composed`); one that fails is appended to `composed`.
  std::vector<const LocalDeviceDetection*> SelectHostsToProbe(const std::vector<LocalDeviceDetection>& hosts,
                                                              bool activeProbes, const DiscoveryCancel& cancel,
                                                              std::vector<LocalDeviceDetection>* composed);

  // Whether `host` is probed at monotonic time `now`: not when it was chosen
  // less than scanIntervalSeconds before, unless `force`. A host that passes
  // is recorded as chosen at `now` (at most 4096 choices are remembered).
  bool ShouldProbe(const LocalDeviceDetection& host, SteadyTimePoint now, bool force);

  // The wide sweep over the options' range, or the private subnets of the
  // machine's adapters, plus the known IPv4 hosts; then the multicast
  // sweeps. Reads and writes none of the remembered state.
  std::vector<LocalDeviceDetection> TryHard(const std::vector<LocalDeviceDetection>& hosts, SystemTimePoint now,
                                            const TryHardDiscoveryOptions& options, const DiscoveryCancel& cancel);

  // What is remembered, for the service's diagnostics and tests.
  std::size_t RememberedHostCount() const { return lastProbeTimes_.size(); }
  std::size_t ProbeHistorySize() const { return probeHistory_.size(); }

 private:
  void ForgetOldestChoice();

  std::unordered_map<std::string, SteadyTimePoint, LocalDeviceHostKeyHash> lastProbeTimes_;
  std::deque<std::pair<std::string, SteadyTimePoint>> probeHistory_;  // oldest first
  SteadyTimePoint lastSsdpSweep_{};  // zero: never
  SteadyTimePoint lastMdnsSweep_{};
  SteadyTimePoint lastWsDiscoverySweep_{};
};

inline constexpr std::size_t kMaxRememberedProbeChoices = 4096;

// ---- One host's probes (host_probes.cc) ----

// The records of one host, in probe order: ICMP echo (switch, IPv4),
// reverse DNS, NetBIOS node status (IPv4), NetAPI after port 445 accepts
// (IPv4), the LLMNR PTR query, unicast mDNS (switch). `cancel` is asked
// only while the reverse lookup waits.
std::vector<LocalDeviceDetection> EnrichHost(const LocalDeviceDetection& host, SystemTimePoint now,
                                             std::int32_t probeTimeoutMs, std::int32_t smbConnectTimeoutMs,
                                             HostProbeSwitches probes, const DiscoveryCancel& cancel);

// The first unique (not group) name of the host's NetBIOS node status
// answer, trailing spaces removed. Only an answer from the host's port 137
// carrying the query's transaction id counts; others are dropped and the
// wait goes on until `timeoutMs` passes.
std::optional<std::string> QueryNetbiosNodeName(const LocalDeviceDetection& host, std::int32_t timeoutMs);

// The NetAPI server and workstation facts of an IPv4 host whose port 445
// accepts within `smbConnectTimeoutMs`. The queries run anonymously (a null
// session), never with the machine's account.
std::vector<LocalDeviceMetadataFact> QueryWindowsNetApiMetadata(const LocalDeviceDetection& host,
                                                                std::int32_t smbConnectTimeoutMs);

// Whether a TCP connect to the IPv4 host's `port` completes within
// `timeoutMs`.
bool TcpConnectProbe(const LocalDeviceDetection& host, std::uint16_t port, std::int32_t timeoutMs);

// 1..64 "Linux/Android/iOS/macOS", 65..128 "Windows", 129..255 "Network
// device", 0 nothing.
std::optional<std::string> GuessOsFromTtl(std::uint8_t ttl);

// ---- Pool and repeats (parallel_probes.cc) ----

// Runs `body` for every index below `count` on up to `threads` workers
// (clamped to 1..count), the calling thread one of them; `stop` is asked
// before each index. The first exception of a body stops further indexes
// and is rethrown once every worker has ended.
void RunParallel(std::size_t count, int threads, const DiscoveryCancel& stop,
                 const std::function<void(std::size_t)>& body);

// Keeps the first record of each (source, family, address, metadata set)
// in input order; services, identifiers, interface and hardware address do
// not count.
void DeduplicateDetections(std::vector<LocalDeviceDetection>& records);

// ---- DNS-format exchanges (dns_queries.cc) ----

// The PTR query for `name` to `destination` (dotted IPv4) and `port`; one
// record per answering datagram that names a target, at most 512. The query
// id is random; an answer counts only from `port` with that id (and from
// `destination` itself when it is not a group address).
std::vector<LocalDeviceDetection> QueryDnsPointerRecords(SystemTimePoint now, std::string_view destination,
                                                         std::uint16_t port, std::string_view name,
                                                         std::string_view source, std::int32_t timeoutMs);

// The unicast mDNS question for `name` of `type` to port 5353 of
// `destination`, with a fresh random id that it returns; none when nothing
// was sent.
std::optional<std::uint16_t> SendMdnsQuery(platform::SocketHandle socket, const platform::Ipv4Endpoint& destination,
                                           std::string_view name, std::uint16_t type);

// The (type, text) entries of the answer to the question SendMdnsQuery sent
// with `queryId` to `destination` for `type`, TXT strings included. Only a
// datagram from `destination` with that id and an entry of `type` counts;
// others are dropped and reading goes on for at most `timeoutMs` in all.
// Empty when none came.
std::vector<std::pair<std::uint16_t, std::string>> ReadMdnsAnswers(platform::SocketHandle socket,
                                                                   const platform::Ipv4Endpoint& destination,
                                                                   std::uint16_t queryId, std::uint16_t type,
                                                                   std::int32_t timeoutMs);

// The host's mDNS name and model, asked of the host itself; none without a
// PTR answer.
std::optional<LocalDeviceDetection> QueryUnicastMdns(const LocalDeviceDetection& host, SystemTimePoint now,
                                                     std::int32_t timeoutMs);

// ---- Multicast sweeps (ssdp_search.h, device_description_fetch.h, ws_discovery_probe.h) ----

std::vector<LocalDeviceDetection> SearchSsdp(SystemTimePoint now, std::int32_t timeoutMs, bool fetchDescriptions);

// The description document at `url` (plain HTTP on `expectedHost` only),
// at most 65536 bytes; none on any failure.
std::optional<std::string> FetchDeviceDescription(std::string_view url, std::string_view expectedHost,
                                                  std::int32_t timeoutMs);

std::vector<LocalDeviceDetection> ProbeWsDiscovery(SystemTimePoint now, std::int32_t timeoutMs);

// ---- The try-hard sweep's helpers (try_hard_sweep.cc) ----

// Private IPv4 addresses (host order) of the up adapters' on-link subnets,
// without their own addresses, at most `limit`.
std::vector<std::uint32_t> CollectAdapterSubnetCandidates(std::size_t limit);

// The template record of one candidate address (host order).
LocalDeviceDetection MakeTryHardCandidate(std::uint32_t address, SystemTimePoint now);

// One candidate's records: its EnrichHost pass, then a "tcpConnect" record
// per open port of `options.tcpPorts` tried before `deadline`. `options`
// is the sweep's clamped copy.
std::vector<LocalDeviceDetection> ProbeTryHardCandidate(std::uint32_t address, SystemTimePoint now,
                                                        const TryHardDiscoveryOptions& options,
                                                        SteadyTimePoint deadline, const DiscoveryCancel& cancel);

// The service name of a well-known TCP port; empty for any other.
std::string_view TcpPortServiceName(std::uint16_t port);

}  // namespace quill
