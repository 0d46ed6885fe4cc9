// The router monitor: keeps the gateway topology current, checks every
// configured SSH and TLS service of each usable gateway about every five
// minutes, hands each result to the router storage and calls the change
// callback after each recorded one. It answers the UI's "router." requests.
//
// Threads: one topology watcher and two collection workers of its own. The
// notification callbacks and SetSuspended touch only atomics and wake-ups;
// HandleRequest runs on the callers' (pipe reader) threads. Lock order: the
// monitor's lock before the database's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/network_change.h"
#include "platform/json_object.h"
#include "router/router_records.h"
#include "router_watch/router_key_hash.h"
#include "router_watch/router_monitor_wake.h"
#include "topology/router_topology.h"

namespace quill {

class AppDb;

inline constexpr std::size_t kRouterQueueCapacity = 64;
inline constexpr std::uint64_t kRouterHoldOffMs = 30000;
inline constexpr std::uint64_t kRouterRefreshMs = 5000;
inline constexpr std::uint32_t kRouterWaitMs = 250;
inline constexpr std::uint64_t kRouterRecheckSoonMs = 30000;
inline constexpr std::uint64_t kRouterRecheckMs = 290000;
inline constexpr std::uint64_t kRouterRecheckSpreadMs = 20001;
inline constexpr std::uint64_t kRouterUnsavedRetryMs = 300000;

inline constexpr std::string_view kRouterNotReadyText = "Router monitoring is not ready.";
inline constexpr std::string_view kRouterUnknownOperationText = "Unknown router monitoring operation.";
inline constexpr std::string_view kRouterNetworkUnavailableText = "Windows network information is unavailable.";
inline constexpr std::string_view kRouterUnsavedText =
    "A router observation could not be saved. Coverage is incomplete.";
inline constexpr std::string_view kRouterCapacityWaitText =
    "Router checks are waiting for collection capacity. Coverage is incomplete.";
inline constexpr std::string_view kRouterNotificationsMissingText =
    "Windows network-change notifications are unavailable. Monitoring is paused.";

// One queued check.
struct RouterCheckJob {
  RouterEndpoint endpoint;
  std::uint64_t generation = 0;
  std::string attachment;  // sessionId "/" generation
};

// What the monitor calls to probe and to record; the real probe and the
// database's recorder unless a test gives its own.
struct RouterMonitorCalls {
  using Probe = std::function<RouterObservation(const RouterEndpoint&, const std::function<bool()>& cancelled)>;
  using Record = std::function<bool(AppDb&, const RouterEndpoint&, RouterEndpointState&, const RouterObservation&,
                                    const std::function<bool()>& stillCurrent)>;
  Probe probe;
  Record record;
};

// The tick count before which an endpoint is not checked again after a
// recorded observation: 30 s when a re-check is asked, else 290 s plus a
// spread of up to 20 s from the key and the observation's tick.
std::uint64_t RouterNextDue(std::uint64_t now, const std::string& key, std::uint64_t observationTickMs,
                            bool recheckSoon);

class RouterMonitor {
 public:
  RouterMonitor();
  explicit RouterMonitor(RouterMonitorCalls calls);
  // Stops first.
  ~RouterMonitor();
  RouterMonitor(const RouterMonitor&) = delete;
  RouterMonitor& operator=(const RouterMonitor&) = delete;

  // Once, by the service host: the session id, the two workers, the route
  // and interface registrations (a failed one is only left absent), then
  // the topology thread. `database` outlives Stop. Does nothing when already
  // running. Throws HresultError when no GUID can be made and
  // std::system_error when a thread cannot be created (nothing left running).
  void Start(AppDb& database, std::function<void()> onChange);
  // Cancels the registrations and joins the threads; safe twice and
  // without Start.
  void Stop();
  // The reply text of one "router." request; throws with the message the UI
  // is to see (std::invalid_argument, std::runtime_error or the JSON
  // library's HresultError).
  std::string HandleRequest(std::string_view method, std::string_view parameters);
  // A route, interface, address or settings change: every check under way
  // is dropped and the topology read again. Any thread, no lock taken.
  void OnNetworkChange();
  // True on suspend and display off, false on resume and display on.
  void SetSuspended(bool suspended);

 private:
  void WatchTopology();
  void Collect(std::size_t worker);
  // Each with `mutex` held.
  void ResetCollection();
  void EnqueueDueChecks(std::uint64_t now);
  void InstallTopology(RouterTopology topology);
  void FailTopology(std::string error);

  void RefreshTopology();
  bool MayQueue() const;
  void RecordResult(const RouterCheckJob& job, const RouterObservation& observation);
  bool JobIsStale(const RouterCheckJob& job) const;
  void SignalChange();
  bool StopRequested() const { return stopRequested_.load(); }

  // The operations of HandleRequest (router_monitor_requests.cc).
  std::string StatusReply(const platform::JsonObject& parameters);
  platform::JsonObject LiveStatus(platform::JsonObject status);
  std::string LimitationText() const;
  void Configure(const platform::JsonObject& parameters);
  void CheckNow();
  void Forget(const platform::JsonObject& parameters);
  void DispatchStorageOperation(std::string_view method, const platform::JsonObject& parameters);
  void NotifyChanged();

  AppDb* database_ = nullptr;
  std::function<void()> onChange_;
  std::thread topologyThread_;
  std::array<std::thread, RouterMonitorWake::kWorkers> collectThreads_;
  std::atomic<bool> stopRequested_{false};
  std::mutex mutex_;
  RouterMonitorWake wake_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> changed_{false};
  std::atomic<bool> suspended_{false};
  // Guarded by mutex_:
  RouterTopology topology_;
  std::unordered_map<std::string, RouterEndpointState, RouterKeyHash> endpointStates_;
  std::deque<RouterCheckJob> queue_;
  std::unordered_set<std::string, RouterKeyHash> inFlight_;
  std::unordered_set<std::string, RouterKeyHash> unsaved_;
  std::unordered_map<std::string, std::uint64_t, RouterKeyHash> nextDue_;
  std::uint64_t holdOffUntil_ = 0;
  std::uint64_t cursor_ = 0;
  std::string sessionId_;
  std::string topologyError_;
  platform::NetworkChangeHandle routeNotification_ = 0;
  platform::NetworkChangeHandle interfaceNotification_ = 0;

  RouterMonitorCalls calls_;
};

}  // namespace quill
