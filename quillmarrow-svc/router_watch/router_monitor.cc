#include "router_watch/router_monitor.h"

#include <algorithm>
#include <set>
#include <utility>

#include "database/app_db.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/guid_create.h"
#include "platform/guid_text.h"
#include "platform/wmi.h"
#include "router/router_endpoint_probe.h"

namespace quill {
namespace {

std::uint64_t NowMs() { return platform::ClockSource::Current().TickCount(); }

std::int64_t UnixNow() {
  return platform::FileTimeToUnixSeconds(platform::ClockSource::Current().SystemTimeAsFileTime());
}

RouterMonitorCalls RealCalls() {
  return RouterMonitorCalls{
      &ProbeRouterEndpoint,
      [](AppDb& db, const RouterEndpoint& endpoint, RouterEndpointState& state, const RouterObservation& observation,
         const std::function<bool()>& stillCurrent) {
        return db.RecordRouterKeyObservations(endpoint, state, observation, stillCurrent);
      }};
}

// The monitor's threads run in the multithreaded apartment; a thread that
// cannot enter it goes on without (the monitor itself makes no COM calls).
class MultithreadedApartment {
 public:
  MultithreadedApartment() : entered_(platform::CoInitializeEx(platform::ComApartment::Multithreaded) >= 0) {}
  ~MultithreadedApartment() {
    if (entered_) platform::CoUninitialize();
  }
  MultithreadedApartment(const MultithreadedApartment&) = delete;
  MultithreadedApartment& operator=(const MultithreadedApartment&) = delete;

 private:
  bool entered_;
};

std::string NewSessionId() {
  platform::Guid guid;
  const platform::HRESULT result = platform::CoCreateGuid(&guid);
  if (result < 0) platform::ThrowHresult(result, u"Cannot create the router monitoring session id");
  return platform::GuidToText(guid);
}

// The text of a failed topology refresh: its message, or the fixed text
// for an error without one.
std::string TopologyErrorText(const std::exception& error) {
  if (const auto* windows = dynamic_cast<const platform::HresultError*>(&error); windows && windows->message().empty()) {
    return std::string(kRouterNetworkUnavailableText);
  }
  const std::string text = error.what();
  return text.empty() ? std::string(kRouterNetworkUnavailableText) : text;
}

}  // namespace

std::uint64_t RouterNextDue(std::uint64_t now, const std::string& key, std::uint64_t observationTickMs,
                            bool recheckSoon) {
  if (recheckSoon) return now + kRouterRecheckSoonMs;
  const std::uint64_t hash = Fnv1a64Text(key + std::to_string(observationTickMs));
  return now + kRouterRecheckMs + hash % kRouterRecheckSpreadMs;
}

RouterMonitor::RouterMonitor() : RouterMonitor(RealCalls()) {}

RouterMonitor::RouterMonitor(RouterMonitorCalls calls) : calls_(std::move(calls)) {}

RouterMonitor::~RouterMonitor() { Stop(); }

void RouterMonitor::Start(AppDb& database, std::function<void()> onChange) {
  if (topologyThread_.joinable()) return;
  std::string sessionId = NewSessionId();
  {
    std::lock_guard lock(mutex_);
    database_ = &database;
    onChange_ = std::move(onChange);
    sessionId_ = std::move(sessionId);
  }
  stopRequested_ = false;
  try {
    for (std::size_t worker = 0; worker < collectThreads_.size(); ++worker) {
      collectThreads_[worker] = std::thread([this, worker] { Collect(worker); });
    }
    platform::NetworkChangeHandle route = 0;
    platform::NetworkChangeHandle interface = 0;
    if (platform::NotifyNetworkChange(platform::NetworkChangeKind::Route, [this](auto) { OnNetworkChange(); },
                                      &route) != platform::ERROR_SUCCESS) {
      route = 0;
    }
    if (platform::NotifyNetworkChange(platform::NetworkChangeKind::Interface, [this](auto) { OnNetworkChange(); },
                                      &interface) != platform::ERROR_SUCCESS) {
      interface = 0;
    }
    {
      std::lock_guard lock(mutex_);
      routeNotification_ = route;
      interfaceNotification_ = interface;
    }
    topologyThread_ = std::thread([this] { WatchTopology(); });
  } catch (...) {
    Stop();
    throw;
  }
}

void RouterMonitor::Stop() {
  stopRequested_ = true;
  platform::NetworkChangeHandle route = 0;
  platform::NetworkChangeHandle interface = 0;
  {
    std::lock_guard lock(mutex_);
    route = std::exchange(routeNotification_, 0);
    interface = std::exchange(interfaceNotification_, 0);
  }
  // Outside the lock: a cancel waits for callbacks in flight.
  if (route != 0) platform::CancelNetworkChangeNotification(route);
  if (interface != 0) platform::CancelNetworkChangeNotification(interface);
  generation_.fetch_add(1);
  wake_.WakeAll();
  if (topologyThread_.joinable()) topologyThread_.join();
  for (std::thread& worker : collectThreads_) {
    if (worker.joinable()) worker.join();
  }
}

void RouterMonitor::SignalChange() {
  generation_.fetch_add(1);
  changed_ = true;
  wake_.WakeAll();
}

void RouterMonitor::OnNetworkChange() { SignalChange(); }

void RouterMonitor::SetSuspended(bool suspended) {
  suspended_ = suspended;
  SignalChange();
}

void RouterMonitor::ResetCollection() {
  generation_.fetch_add(1);
  queue_.clear();
  inFlight_.clear();
  nextDue_.clear();
  holdOffUntil_ = NowMs() + kRouterHoldOffMs;
}

void RouterMonitor::EnqueueDueChecks(std::uint64_t now) {
  const std::size_t count = topology_.endpoints.size();
  if (count == 0) return;
  for (std::size_t step = 0; step < count && queue_.size() < kRouterQueueCapacity; ++step) {
    const std::size_t position = static_cast<std::size_t>(cursor_ % count);
    cursor_ = position + 1;
    const RouterEndpoint& endpoint = topology_.endpoints[position];
    std::string key = RouterEndpointKey(endpoint);
    if (inFlight_.contains(key)) continue;
    if (const auto due = nextDue_.find(key); due != nextDue_.end() && due->second > now) continue;
    const std::uint64_t generation = generation_.load();
    queue_.push_back(RouterCheckJob{endpoint, generation, sessionId_ + "/" + std::to_string(generation)});
    inFlight_.insert(std::move(key));
  }
}

bool RouterMonitor::MayQueue() const {
  return !suspended_.load() && routeNotification_ != 0 && interfaceNotification_ != 0 && NowMs() >= holdOffUntil_ &&
         !topology_.endpoints.empty();
}

void RouterMonitor::WatchTopology() {
  const MultithreadedApartment apartment;
  std::uint64_t nextRefresh = 0;
  while (!StopRequested()) {
    if (changed_.exchange(false)) {
      std::lock_guard lock(mutex_);
      ResetCollection();
      nextRefresh = 0;
    }
    if (NowMs() >= nextRefresh) {
      RefreshTopology();
      nextRefresh = NowMs() + kRouterRefreshMs;
    }
    {
      std::lock_guard lock(mutex_);
      if (MayQueue()) {
        EnqueueDueChecks(NowMs());
        wake_.WakeWorkers();
      }
    }
    if (StopRequested()) break;
    wake_.WaitTopology(kRouterWaitMs);
  }
}

void RouterMonitor::RefreshTopology() {
  const std::uint64_t noted = generation_.load();
  try {
    const RouterSettings settings = database_->GetRouterSettings();
    const std::vector<RouterServicePort> ports = settings.enabled ? settings.ports : std::vector<RouterServicePort>{};
    std::set<std::string> keyedMacs;
    for (const RouterKeyRecord& key : database_->ListRouterKeys()) keyedMacs.insert(key.mac);
    RouterTopology built = BuildRouterTopology(*database_, ports, keyedMacs);
    std::lock_guard lock(mutex_);
    if (generation_.load() != noted) return;  // a change came during the build: its refresh follows
    database_->UpsertRouterDevices(built.routers);
    InstallTopology(std::move(built));
  } catch (const std::exception& error) {
    FailTopology(TopologyErrorText(error));
  } catch (...) {
    FailTopology(std::string(kRouterNetworkUnavailableText));
  }
}

void RouterMonitor::InstallTopology(RouterTopology topology) {
  if (topology.signature != topology_.signature) ResetCollection();
  topology_ = std::move(topology);
  topologyError_.clear();
  std::unordered_set<std::string, RouterKeyHash> current;
  for (const RouterEndpoint& endpoint : topology_.endpoints) current.insert(RouterEndpointKey(endpoint));
  const auto gone = [&](const auto& entry) { return !current.contains(entry.first); };
  std::erase_if(nextDue_, gone);
  std::erase_if(endpointStates_, gone);
  std::erase_if(unsaved_, [&](const std::string& key) { return !current.contains(key); });
}

void RouterMonitor::FailTopology(std::string error) {
  std::lock_guard lock(mutex_);
  ResetCollection();
  topology_ = RouterTopology{};
  topologyError_ = std::move(error);
}

bool RouterMonitor::JobIsStale(const RouterCheckJob& job) const {
  return StopRequested() || suspended_.load() || generation_.load() != job.generation;
}

void RouterMonitor::Collect(std::size_t worker) {
  const MultithreadedApartment apartment;
  while (true) {
    RouterCheckJob job;
    {
      std::unique_lock lock(mutex_);
      while (!StopRequested() && queue_.empty()) {
        lock.unlock();
        wake_.WaitWorker(worker, kRouterWaitMs);
        lock.lock();
      }
      if (StopRequested()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (JobIsStale(job)) continue;
    RouterObservation observation = calls_.probe(job.endpoint, [&] { return JobIsStale(job); });
    observation.attachment = job.attachment;
    observation.time = UnixNow();
    observation.tickMs = NowMs();
    RecordResult(job, observation);
  }
}

void RouterMonitor::RecordResult(const RouterCheckJob& job, const RouterObservation& observation) {
  const std::string key = RouterEndpointKey(job.endpoint);
  {
    std::lock_guard lock(mutex_);
    if (JobIsStale(job)) return;
    const auto& endpoints = topology_.endpoints;
    const bool current = std::any_of(endpoints.begin(), endpoints.end(), [&](const RouterEndpoint& endpoint) {
      return endpoint.deviceId == job.endpoint.deviceId && RouterEndpointKey(endpoint) == key;
    });
    if (!current) {
      inFlight_.erase(key);
      return;
    }
    bool recheckSoon = false;
    try {
      recheckSoon = calls_.record(*database_, job.endpoint, endpointStates_[key], observation,
                                  [&] { return !JobIsStale(job); });
    } catch (...) {
      inFlight_.erase(key);
      nextDue_[key] = NowMs() + kRouterUnsavedRetryMs;
      unsaved_.insert(key);
      return;
    }
    nextDue_[key] = RouterNextDue(NowMs(), key, observation.tickMs, recheckSoon);
    inFlight_.erase(key);
    unsaved_.erase(key);
  }
  if (onChange_) onChange_();
}

}  // namespace quill
